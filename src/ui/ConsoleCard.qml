import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tovrin.Ui

// The console: its state, its address with a field to change it, search, reset.
Card {
    id: root

    required property AppModel model
    readonly property ConsoleFront console: model.console
    readonly property bool connected: console.status.connected
    readonly property LinkHealth health: model.health
    readonly property KnownConsoles known: model.consoles
    readonly property GameFront game: model.game

    title: qsTr("游戏机")

    function finishRenaming() {
        known.rename(known.current, renameField.text);
        renameField.visible = false;
    }

    RowLayout {
        spacing: 8
        StatusDot {
            objectName: "consoleDot"
            color: Theme.color(Texts.consoleColor(root.console.status))
        }
        Label {
            objectName: "consoleStatus"
            Layout.fillWidth: true
            text: Texts.consoleText(root.console.status, root.console.host)
            font.pointSize: Theme.callout
            color: Theme.primary
            wrapMode: Text.Wrap
        }
    }
    // Why the link is not well, and what to do about it.
    Label {
        objectName: "linkAdvice"
        Layout.fillWidth: true
        visible: text.length > 0
        text: root.model.diagnosis.advice
        font.pointSize: Theme.caption
        color: Theme.orange
        wrapMode: Text.Wrap
    }
    RowLayout {
        visible: root.connected
        spacing: 8
        // The running game's icon, beside its name.
        PictureItem {
            objectName: "gameIcon"
            visible: !empty
            image: root.game.icon
            Layout.preferredWidth: 32
            Layout.preferredHeight: 32
            Accessible.ignored: true
        }
        TextEdit {
            objectName: "consoleDetail"
            Layout.fillWidth: true
            text: Texts.consoleDetail(root.console.version, root.game.name, root.game.titleID)
            readOnly: true
            selectByMouse: true
            wrapMode: TextEdit.Wrap
            font.pointSize: Theme.caption
            color: Theme.secondary
        }
        Button {
            objectName: "resetButton"
            Accessible.name: text
            text: qsTr("重置虚拟手柄")
            font.pointSize: Theme.caption
            onClicked: root.model.resetController()
            ToolTip.visible: hovered || visualFocus
            ToolTip.delay: 500
            ToolTip.text: resetHelp
            Accessible.description: resetHelp
            readonly property string resetHelp: qsTr("已连接但按键没反应（常见于游戏机休眠唤醒后）时点这里")
        }
    }
    // The heartbeat's round trip, how long the console has been silent once that is unusual, and
    // the last minute's round trips as bars (taller is slower, up to 100 ms).
    RowLayout {
        objectName: "linkHealth"
        visible: root.connected && root.health.roundTripMs >= 0
        spacing: 8
        StatusDot { color: Theme.bandColor(root.health.band) }
        Label {
            objectName: "roundTrip"
            text: root.health.silentSeconds > 0
                  ? qsTr("响应 %1 ms · 上次回复 %2 秒前").arg(root.health.roundTripMs).arg(root.health.silentSeconds)
                  : qsTr("响应 %1 ms").arg(root.health.roundTripMs)
            font.pointSize: Theme.caption
            color: root.health.silentSeconds > 0 ? Theme.orange : Theme.secondary
        }
        Row {
            objectName: "roundTripHistory"
            Layout.alignment: Qt.AlignBottom
            spacing: 1
            Accessible.ignored: true
            Repeater {
                model: root.health.history
                Rectangle {
                    required property int modelData
                    anchors.bottom: parent.bottom
                    width: 3
                    height: 2 + 12 * Math.min(1, Math.log(1 + modelData) / Math.log(101))
                    color: Theme.bandColor(modelData < 10 ? LinkHealth.Fast : modelData < 50 ? LinkHealth.Fair : LinkHealth.Slow)
                }
            }
        }
        Item { Layout.fillWidth: true }
    }
    // The consoles linked before, by name: pick one to link to it, rename or forget the one shown.
    RowLayout {
        objectName: "knownConsoles"
        visible: root.known.labels.length > 0
        spacing: 8
        ChoiceBox {
            id: consolePicker
            objectName: "consolePicker"
            Accessible.name: qsTr("选择游戏机")
            Layout.fillWidth: true
            visible: !renameField.visible
            model: root.known.labels
            currentIndex: root.known.current
            displayText: currentIndex < 0 ? qsTr("选择游戏机") : currentText
            onActivated: index => {
                root.model.chooseConsole(index);
                // The model says which one is current once the link follows it.
                currentIndex = Qt.binding(() => root.known.current);
            }
        }
        TextField {
            id: renameField
            objectName: "renameField"
            Accessible.name: qsTr("游戏机的名字")
            Layout.fillWidth: true
            visible: false
            maximumLength: 64
            onAccepted: root.finishRenaming()
            Keys.onEscapePressed: visible = false
        }
        Button {
            objectName: "renameButton"
            Accessible.name: text
            enabled: root.known.current >= 0
            text: renameField.visible ? qsTr("完成") : qsTr("改名")
            font.pointSize: Theme.caption
            onClicked: {
                if (renameField.visible)
                    return root.finishRenaming();
                renameField.text = root.known.names[root.known.current];
                renameField.visible = true;
                renameField.forceActiveFocus();
            }
        }
        Button {
            objectName: "forgetButton"
            Accessible.name: text
            enabled: root.known.current >= 0 && !renameField.visible
            text: qsTr("忘记")
            font.pointSize: Theme.caption
            onClicked: root.known.forget(root.known.current)
        }
    }
    RowLayout {
        TextField {
            id: hostField
            objectName: "hostField"
            Accessible.name: placeholderText
            Layout.fillWidth: true
            Layout.maximumWidth: 160
            Layout.minimumWidth: 100
            placeholderText: qsTr("IP 地址")
            // Shows the host and follows every change of it; typing keeps the binding.
            text: root.console.host
            onAccepted: root.model.applyHost(text)
        }
        Button {
            objectName: "applyButton"
            Accessible.name: text
            text: qsTr("连接")
            enabled: Texts.trimmedHost(hostField.text).length > 0
            onClicked: root.model.applyHost(hostField.text)
        }
        Button {
            objectName: "searchButton"
            // Its text gives way to a spinner while it searches; the name stays.
            Accessible.name: qsTr("自动查找")
            enabled: !root.model.discovering
            text: root.model.discovering ? "" : qsTr("自动查找")
            onClicked: root.model.discover()
            BusyIndicator {
                anchors.centerIn: parent
                width: 16
                height: 16
                visible: root.model.discovering
                running: root.model.discovering
            }
        }
    }
    RowLayout {
        spacing: 8
        Button {
            objectName: "networkSettingsButton"
            Accessible.name: text
            visible: root.console.status.unreachable && root.model.canOpenNetworkSettings
            text: qsTr("打开网络设置")
            font.pointSize: Theme.caption
            onClicked: root.model.openNetworkSettings()
        }
        // Everything a bug report wants, on the clipboard.
        Button {
            objectName: "copyReportButton"
            Accessible.name: text
            visible: root.console.status.unreachable || root.model.diagnosis.cause !== LinkDiagnosis.None
            text: qsTr("复制诊断报告")
            font.pointSize: Theme.caption
            onClicked: root.model.copyReport()
        }
    }
    Label {
        objectName: "discoverMessage"
        Layout.fillWidth: true
        visible: text.length > 0
        text: root.model.discoverMessage ?? ""
        font.pointSize: Theme.caption
        color: Theme.orange
        wrapMode: Text.Wrap
    }
}
