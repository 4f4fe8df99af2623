import QtQuick
import Tovrin.Ui
import QtQuick.Controls

// A spin box whose text field, which takes the focus, says the box's name to a screen reader.
SpinBox {
    id: root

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
