import QtQuick
import Tovrin.Ui
import QtQuick.Controls

// A combo box with a text chevron: the style's image arrow keeps its texture cached past the
// window's end, which the leak checker reports.
ComboBox {
    id: root

    indicator: Label {
        x: root.width - width - 8
        y: (root.height - height) / 2
        text: "\u25BE"
        font.pointSize: Theme.caption
        color: Theme.secondary
    }
}
