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
    RowLayout {
        Layout.fillWidth: true
        spacing: 8
        Label {
            text: qsTr("连发按键")
            font.pointSize: Theme.caption
            color: Theme.primary
        }
        ChoiceBox {
            objectName: "gamepadTurbo"
            Accessible.name: qsTr("手柄的连发按键")
            Layout.fillWidth: true
            font.pointSize: Theme.caption
            model: root.gamepads.buttonLabels()
            currentIndex: root.gamepads.turboButton + 1
            onActivated: index => {
                root.gamepads.turboButton = index - 1
                currentIndex = Qt.binding(() => root.gamepads.turboButton + 1)
            }
        }
        NumberBox {
            objectName: "gamepadTurboRate"
            Accessible.name: qsTr("手柄连发速度（每秒次数）")
            visible: root.gamepads.turboButton >= 0
            from: 5
            to: 30
            value: root.gamepads.turboRate
            textFromValue: (value, locale) => qsTr("%1 次/秒").arg(value)
            valueFromText: (text, locale) => parseInt(text)
            font.pointSize: Theme.caption
            onValueModified: root.gamepads.turboRate = value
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
