import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tovrin.Ui

// A section of a grouped form: an optional header, the rows in one rounded box, an optional
// footer.
ColumnLayout {
    id: root

    property string title
    property string footer
    default property alias rows: box.data

    Layout.fillWidth: true
    spacing: 6

    Label {
        visible: root.title.length > 0
        leftPadding: 14
        text: root.title
        font.pointSize: Theme.callout
        font.weight: Font.DemiBold
        color: Theme.secondary
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: box.implicitHeight
        radius: 10
        color: Qt.rgba(Theme.quaternary.r, Theme.quaternary.g, Theme.quaternary.b, Theme.quaternary.a * 0.5)
        border.color: Theme.quaternary

        ColumnLayout {
            id: box
            anchors.left: parent.left
            anchors.right: parent.right
            spacing: 0
        }
    }
    Label {
        Layout.fillWidth: true
        visible: root.footer.length > 0
        leftPadding: 14
        rightPadding: 14
        text: root.footer
        font.pointSize: Theme.caption
        color: Theme.secondary
        wrapMode: Text.Wrap
    }
}
