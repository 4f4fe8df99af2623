import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tovrin.Ui

// The keyboard: the capture switch, its chord, and how far the keyboard reaches.
Card {
    id: root

    required property AppModel model
    readonly property KeyboardCapture keyboard: model.keyboard
    readonly property KeyMap keymap: model.keymap
    // A system-wide backend runs.
    readonly property bool systemWide: keyboard.tap

    title: qsTr("键盘")

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        Switch {
            objectName: "captureSwitch"
            Accessible.name: captureLabel.text
            checked: root.keyboard.capturing
            onToggled: {
                const wanted = checked
                checked = Qt.binding(() => root.keyboard.capturing)
                root.keyboard.capturing = wanted
            }
        }
        Label {
            id: captureLabel
            objectName: "captureLabel"
            text: Texts.switchLabel(root.keyboard.capturing)
            font.pointSize: Theme.callout
            font.weight: root.keyboard.capturing ? Font.DemiBold : Font.Normal
            color: Theme.primary
        }
        Item { Layout.fillWidth: true }
        Label {
            objectName: "chordHint"
            text: Texts.chordHint(Texts.chord(root.keymap.toggleKey, root.keymap.toggleModifiers, root.keymap.namesRevision))
            font.pointSize: Theme.caption
            color: Theme.secondary
        }
    }
    Label {
        objectName: "captureExplanation"
        Layout.fillWidth: true
        text: Texts.captureExplanation(root.systemWide, root.keyboard.heldElsewhere)
        font.pointSize: Theme.caption
        color: root.systemWide && !root.keyboard.heldElsewhere ? Theme.secondary : Theme.orange
        wrapMode: Text.Wrap
    }
    RowLayout {
        visible: !root.systemWide
        Button {
            objectName: "grantButton"
            Accessible.name: text
            text: qsTr("开启权限")
            font.pointSize: Theme.caption
            onClicked: {
                root.model.watchPermission()
                permission.consent = true
                permission.open()
            }
        }
        Button {
            objectName: "explainButton"
            Accessible.name: text
            text: qsTr("查看说明")
            font.pointSize: Theme.caption
            onClicked: {
                permission.consent = false
                permission.open()
            }
        }
    }
    Label {
        objectName: "captureBackend"
        text: Texts.backendText(root.keyboard.backendName)
        font.pointSize: Theme.caption
        color: Theme.secondary
    }

    KeyboardPermissionDialog {
        id: permission
        model: root.model
    }
}
