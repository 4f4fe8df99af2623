import QtQuick
import Tovrin.Ui
import QtQuick.Controls
import QtQuick.Layouts

// A titled card: headline, then the content, on a faint rounded background.
Rectangle {
    id: root

    property string title
    default property alias content: column.data

    radius: 12
    color: Qt.rgba(Theme.quaternary.r, Theme.quaternary.g, Theme.quaternary.b, Theme.quaternary.a * 0.5)
    implicitHeight: column.implicitHeight + 28
    implicitWidth: column.implicitWidth + 28

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 14
        spacing: 10

        Label {
            text: root.title
            font.pointSize: Theme.headline
            font.weight: Font.DemiBold
            color: Theme.primary
        }
    }
}
