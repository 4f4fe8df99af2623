import QtQuick
import Tovrin.Ui
import QtQuick.Controls
import QtQuick.Layouts

// The three tabs, bound both ways to the model's tab.
Item {
    id: root

    required property AppModel model

    ColumnLayout {
        anchors.fill: parent
        anchors.topMargin: 8
        spacing: 0

        TabBar {
            id: tabs
            Layout.alignment: Qt.AlignHCenter
            currentIndex: root.model.tab
            onCurrentIndexChanged: if (root.model.tab !== currentIndex) root.model.tab = currentIndex

            Repeater {
                model: [
                    { text: qsTr("控制台"), icon: "gamecontroller" },
                    { text: qsTr("按键"), icon: "keyboard" },
                    { text: qsTr("宏"), icon: "repeat" }
                ]
                TabButton {
                    required property var modelData
                    Accessible.name: modelData.text
                    width: implicitWidth
                    contentItem: Row {
                        spacing: 6
                        TintedIcon {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 16; height: 16
                            name: modelData.icon
                            color: Theme.primary
                        }
                        Label {
                            anchors.verticalCenter: parent.verticalCenter
                            text: modelData.text
                        }
                    }
                }
            }
        }

        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: tabs.currentIndex

            PlayView {
                model: root.model
            }
            Loader {
                id: keysPage
                // The editor stops recording when it goes away, so it only exists while shown.
                active: tabs.currentIndex === 1
                sourceComponent: KeyMapView {
                    model: root.model
                }
            }
            Loader {
                // Its key recorder, like the key map's, only exists while shown.
                active: tabs.currentIndex === 2
                sourceComponent: MacroView {
                    model: root.model
                }
            }
        }
    }
}
