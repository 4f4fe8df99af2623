import QtQuick
import Tovrin.Ui
import QtQuick.Controls

// A spin box whose text field, which takes the focus, says the box's name to a screen reader.
// Its steppers are text: the style's image ones keep their textures cached past the window's end,
// which the leak checker reports.
SpinBox {
    id: root

    up.indicator: Rectangle {
        x: root.mirrored ? 0 : root.width - width
        height: root.height
        implicitWidth: 28
        implicitHeight: 28
        color: root.up.pressed ? Theme.quaternary : "transparent"
        Label {
            anchors.centerIn: parent
            text: "+"
            color: root.up.indicator.enabled ? Theme.primary : Theme.secondary
        }
    }
    down.indicator: Rectangle {
        x: root.mirrored ? root.width - width : 0
        height: root.height
        implicitWidth: 28
        implicitHeight: 28
        color: root.down.pressed ? Theme.quaternary : "transparent"
        Label {
            anchors.centerIn: parent
            text: "\u2212"
            color: root.down.indicator.enabled ? Theme.primary : Theme.secondary
        }
    }

    contentItem: TextInput {
        z: 2
        text: root.displayText
        font: root.font
        color: Theme.primary
        selectionColor: root.palette.highlight
        selectedTextColor: root.palette.highlightedText
        horizontalAlignment: Qt.AlignHCenter
        verticalAlignment: Qt.AlignVCenter
        readOnly: !root.editable
        validator: root.validator
        inputMethodHints: root.inputMethodHints
        Accessible.name: root.Accessible.name
    }
}
