import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tovrin.Ui

// The console: its state, its address with a field to change it, search, reset.
Card {
    id: root

    required property QtObject model

    title: qsTr("游戏机")

    ConsoleCardState {
        id: state
        model: root.model
    }

    RowLayout {
        spacing: 8
        StatusDot { color: Theme.named(state.dotColor) }
        Label {
            objectName: "consoleStatus"
            Layout.fillWidth: true
            text: state.statusText
            font.pointSize: Theme.callout
            color: Theme.primary
            wrapMode: Text.Wrap
        }
    }
    TextEdit {
        objectName: "consoleDetail"
        visible: state.connected
        text: state.detail
        readOnly: true
        selectByMouse: true
        font.pointSize: Theme.caption
        color: Theme.secondary
    }
    RowLayout {
        visible: state.connected
        spacing: 8
        Button {
            objectName: "resetButton"
            text: qsTr("重置虚拟手柄")
            font.pointSize: Theme.caption
            onClicked: state.resetController()
        }
        Label {
            Layout.fillWidth: true
            text: qsTr("已连接但按键没反应（常见于游戏机休眠唤醒后）时点这里")
            font.pointSize: Theme.caption
            color: Theme.secondary
            wrapMode: Text.Wrap
        }
    }
    RowLayout {
        TextField {
            objectName: "hostField"
            Layout.maximumWidth: 160
            Layout.preferredWidth: 160
            placeholderText: qsTr("IP 地址")
            text: state.hostField
            onTextEdited: state.hostField = text
            onAccepted: state.apply()
        }
        Button {
            objectName: "applyButton"
            text: qsTr("连接")
            enabled: state.canApply
            onClicked: state.apply()
        }
        Button {
            objectName: "searchButton"
            enabled: !state.discovering
            text: state.discovering ? "" : qsTr("自动查找")
            onClicked: state.discover()
            BusyIndicator {
                anchors.centerIn: parent
                width: 16
                height: 16
                visible: state.discovering
                running: state.discovering
            }
        }
    }
    Button {
        objectName: "networkSettingsButton"
        visible: state.unreachable && state.canOpenNetworkSettings
        text: qsTr("打开网络设置")
        font.pointSize: Theme.caption
        onClicked: state.openNetworkSettings()
    }
    Label {
        objectName: "discoverMessage"
        Layout.fillWidth: true
        visible: state.discoverMessage.length > 0
        text: state.discoverMessage
        font.pointSize: Theme.caption
        color: Theme.orange
        wrapMode: Text.Wrap
    }
}
