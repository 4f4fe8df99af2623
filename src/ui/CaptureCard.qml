import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tovrin.Ui

// The keyboard: the capture switch, its chord, and how far the keyboard reaches.
Card {
    id: root

    required property QtObject model

    title: qsTr("键盘")

    CaptureCardState {
        id: state
        model: root.model
    }

    RowLayout {
        Layout.fillWidth: true
        spacing: 12
        Switch {
            objectName: "captureSwitch"
            checked: state.capturing
            onToggled: {
                const wanted = checked
                checked = Qt.binding(() => state.capturing)
                state.setCapturing(wanted)
            }
        }
        Label {
            objectName: "captureLabel"
            text: state.switchLabel
            font.pointSize: Theme.callout
            font.weight: state.capturing ? Font.DemiBold : Font.Normal
            color: Theme.primary
        }
        Item { Layout.fillWidth: true }
        Label {
            objectName: "chordHint"
            text: state.chordHint
            font.pointSize: Theme.caption
            color: Theme.secondary
        }
    }
    Label {
        objectName: "captureExplanation"
        Layout.fillWidth: true
        text: state.explanation
        font.pointSize: Theme.caption
        color: state.systemWide && !state.heldElsewhere ? Theme.secondary : Theme.orange
        wrapMode: Text.Wrap
    }
    RowLayout {
        visible: !state.systemWide
        Button {
            objectName: "grantButton"
            text: qsTr("开启权限")
            font.pointSize: Theme.caption
            onClicked: {
                state.watchPermission()
                permission.consent = true
                permission.open()
            }
        }
        Button {
            objectName: "explainButton"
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
        text: state.backendText
        font.pointSize: Theme.caption
        color: Theme.secondary
    }

    KeyboardPermissionDialog {
        id: permission
        state: state
    }
}
