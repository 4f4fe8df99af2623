import QtQuick
import Tovrin.Ui
import QtQuick.Controls

// The main window. The application model arrives as the initial property "model".
ApplicationWindow {
    id: window

    required property AppModel model

    title: "Tovrin"
    width: 900
    height: 680
    minimumWidth: 480
    minimumHeight: 400

    MainView {
        anchors.fill: parent
        model: window.model
    }
}
