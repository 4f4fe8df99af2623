import QtQuick
import QtQuick.Controls
import QtQuick.Layouts

// The main window. The application model arrives as the initial property "model".
ApplicationWindow {
    id: window

    required property QtObject model

    title: "Tovrin"
    width: 900
    height: 680
    minimumWidth: 820
    minimumHeight: 600

    ColumnLayout {
        anchors.centerIn: parent
        spacing: 12

        Label {
            Layout.alignment: Qt.AlignHCenter
            text: "Tovrin"
            font.pointSize: 15
            font.weight: Font.DemiBold
        }
        Switch {
            Layout.alignment: Qt.AlignHCenter
            text: qsTr("一键连接")
            checked: window.model.linked
            onToggled: window.model.setLinked(checked)
        }
    }
}
