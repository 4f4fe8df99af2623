import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tovrin.Ui

// The console's screen: the latest screenshot scaled to fit, how old it is, a refresh button,
// the automatic refresh rate, saving it as a picture, and whether the phone page shows it too.
// Screenshots wait while anyone plays.
Card {
    id: root

    required property AppModel model
    readonly property ScreenFront screen: model.screen
    readonly property bool linked: model.linked
    // The panel is on screen: a hidden window or another tab asks for nothing.
    readonly property bool inView: visible && Window.window !== null && Window.window.visible
                                   && Window.window.visibility !== Window.Minimized
    // Ticks while an age is shown, so it grows.
    property double now: Date.now()

    title: qsTr("游戏机画面")

    Binding {
        target: root.screen
        property: "watching"
        value: root.inView
    }
    Binding {
        target: root.screen
        property: "displaySize"
        value: Qt.size(Math.round(picture.width * Screen.devicePixelRatio),
                       Math.round(picture.height * Screen.devicePixelRatio))
    }
    Timer {
        interval: 1000
        repeat: true
        running: root.inView && root.screen.hasFrame
        triggeredOnStart: true
        onTriggered: root.now = Date.now()
    }
    FilePicker {
        id: savePicker
        onChosen: file => root.screen.saveTo(file)
    }

    Rectangle {
        objectName: "screenArea"
        Layout.fillWidth: true
        Layout.preferredHeight: width * 9 / 16
        radius: 6
        color: "black"
        PictureItem {
            id: picture
            objectName: "screenPicture"
            anchors.fill: parent
            image: root.screen.image
            Accessible.role: Accessible.Graphic
            Accessible.name: root.title
        }
        Label {
            objectName: "screenPlaceholder"
            anchors.centerIn: parent
            width: parent.width - 24
            visible: picture.empty
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            text: !root.linked ? qsTr("连接游戏机后，这里显示它的画面")
                : root.screen.waiting ? qsTr("等输入停下后取画面…")
                : qsTr("还没有画面")
            font.pointSize: Theme.callout
            color: "#b0b0b0"
        }
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Label {
            objectName: "screenAge"
            Layout.fillWidth: true
            elide: Text.ElideRight
            text: !root.screen.hasFrame ? ""
                : root.screen.waiting ? qsTr("%1 · 等输入停下后刷新").arg(root.screen.ageText(root.now))
                : root.screen.ageText(root.now)
            font.pointSize: Theme.caption
            color: Theme.secondary
        }
        ChoiceBox {
            objectName: "screenRefresh"
            Accessible.name: qsTr("自动刷新")
            model: [qsTr("不自动刷新"), qsTr("每 5 秒"), qsTr("每 2 秒"), qsTr("尽快")]
            currentIndex: root.screen.refresh
            onActivated: index => root.screen.refresh = index
            font.pointSize: Theme.caption
        }
        Button {
            objectName: "screenRefreshNow"
            Accessible.name: text
            text: qsTr("刷新")
            enabled: root.linked && !root.screen.waiting
            font.pointSize: Theme.caption
            onClicked: root.screen.refreshNow()
        }
        Button {
            objectName: "screenSave"
            Accessible.name: text
            text: qsTr("保存…")
            enabled: root.screen.hasFrame
            font.pointSize: Theme.caption
            onClicked: savePicker.save(qsTr("保存游戏机画面"), root.screen.suggestedName())
        }
    }
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Switch {
            id: shareSwitch
            objectName: "screenOnPhones"
            Accessible.name: shareLabel.text
            checked: root.model.phone.screenShared
            onToggled: {
                const wanted = checked
                checked = Qt.binding(() => root.model.phone.screenShared)
                root.model.phone.screenShared = wanted
            }
        }
        Label {
            id: shareLabel
            Layout.fillWidth: true
            text: qsTr("手机页面上也显示画面")
            wrapMode: Text.Wrap
            font.pointSize: Theme.callout
            color: Theme.primary
            MouseArea {
                anchors.fill: parent
                onClicked: shareSwitch.toggle()
            }
        }
    }
    Label {
        objectName: "screenSaveError"
        Layout.fillWidth: true
        visible: text.length > 0
        text: root.screen.saveError
        font.pointSize: Theme.caption
        color: Theme.red
        wrapMode: Text.Wrap
    }
}
