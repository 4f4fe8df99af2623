import QtQuick
import QtQuick.Layouts
import Tovrin.Ui

// A row of a grouped form: its content in a line, a hairline above every row but the first.
Item {
    id: root

    property bool separated: false
    default property alias content: line.data

    Layout.fillWidth: true
    implicitWidth: line.implicitWidth + 28
    implicitHeight: Math.max(40, line.implicitHeight + 12)

    Rectangle {
        visible: root.separated
        x: 14
        width: parent.width - 14
        height: 1
        color: Theme.quaternary
    }
    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 10
        spacing: 6
    }
}
