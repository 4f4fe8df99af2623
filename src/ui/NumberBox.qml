import QtQuick
import Tovrin.Ui
import QtQuick.Controls

// A spin box whose text field, which takes the focus, says the box's name to a screen reader.
// Its steppers, stacked on the right as the style has them, are text: the style's image ones keep
// their textures cached past the window's end, which the leak checker reports.
SpinBox {
    id: root

    leftPadding: padding
    rightPadding: padding + 16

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

    up.indicator: Rectangle {
        x: root.mirrored ? 1 : root.width - width - 1
        y: 1
        width: 16
        height: root.height / 2 - 1
        implicitWidth: 16
        implicitHeight: 10
        color: root.up.pressed ? Theme.quaternary : "transparent"
        Label {
            anchors.centerIn: parent
            text: "\u25B4"
            font.pointSize: Theme.caption
            color: root.up.indicator.enabled ? Theme.primary : Theme.secondary
        }
    }
    down.indicator: Rectangle {
        x: root.mirrored ? 1 : root.width - width - 1
        y: root.height - height - 1
        width: 16
        height: root.height / 2 - 1
        implicitWidth: 16
        implicitHeight: 10
        color: root.down.pressed ? Theme.quaternary : "transparent"
        Label {
            anchors.centerIn: parent
            text: "\u25BE"
            font.pointSize: Theme.caption
            color: root.down.indicator.enabled ? Theme.primary : Theme.secondary
        }
    }
}
