import QtQuick
import Tovrin.Ui

// A small filled circle in a state colour.
Rectangle {
    width: 9
    height: 9
    radius: 4.5
}
