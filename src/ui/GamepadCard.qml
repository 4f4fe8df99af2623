import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tovrin.Ui

// The computer's own game controllers: which are attached, whether they play, which cannot be read.
Card {
    id: root

    required property AppModel model
    readonly property GamepadFront gamepads: model.gamepads

    title: qsTr("手柄")

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        Switch {
            objectName: "gamepadSwitch"
            Accessible.name: gamepadLabel.text
            checked: root.gamepads.enabled
            onToggled: {
                const wanted = checked
                checked = Qt.binding(() => root.gamepads.enabled)
                root.gamepads.enabled = wanted
            }
        }
        Label {
            id: gamepadLabel
            text: qsTr("用手柄玩")
            font.pointSize: Theme.callout
            font.weight: root.gamepads.enabled ? Font.DemiBold : Font.Normal
            color: Theme.primary
        }
        Item { Layout.fillWidth: true }
    }
    RowLayout {
        visible: root.gamepads.count > 0
        spacing: 6
        StatusDot {
            Layout.alignment: Qt.AlignTop
            color: root.gamepads.enabled ? Theme.green : Theme.secondary
        }
        Label {
            objectName: "gamepadNames"
            Layout.fillWidth: true
            text: root.gamepads.names.join("\n")
            font.pointSize: Theme.caption
            color: Theme.primary
        }
    }
    Label {
        objectName: "noGamepad"
        visible: root.gamepads.count === 0
        text: qsTr("没有连接手柄")
        font.pointSize: Theme.caption
        color: Theme.secondary
    }
    Label {
        objectName: "unreadableGamepads"
        visible: text.length > 0
        Layout.fillWidth: true
        text: root.gamepads.unreadable.map(name => qsTr("看到了 %1，但没有权限读取它").arg(name)).join("\n")
        font.pointSize: Theme.caption
        color: Theme.orange
        wrapMode: Text.Wrap
    }
}
