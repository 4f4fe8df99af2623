import QtQuick
import Tovrin.Ui
import QtQuick.Controls
import QtQuick.Layouts

// The play tab: link bar, console and keyboard cards, the controller drawing, the phone and
// controller cards.
ScrollView {
    id: root

    required property AppModel model

    contentWidth: availableWidth
    ScrollBar.vertical.policy: ScrollBar.AsNeeded

    ColumnLayout {
        width: root.availableWidth - 40
        x: 20
        y: 20
        spacing: 16

        LinkBar {
            Layout.fillWidth: true
            model: root.model
        }
        RowLayout {
            Layout.fillWidth: true
            spacing: 16
            ConsoleCard {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                model: root.model
            }
            CaptureCard {
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
                model: root.model
            }
        }
        // The drawing keeps its size and stays centred, 8 points above and below.
        Item {
            Layout.fillWidth: true
            implicitHeight: controller.height + 16
            ControllerView {
                id: controller
                anchors.horizontalCenter: parent.horizontalCenter
                y: 8
                pad: root.model.pad
                keymap: root.model.keymap
            }
        }
        PhoneCard {
            Layout.fillWidth: true
            model: root.model
        }
        GamepadCard {
            Layout.fillWidth: true
            model: root.model
        }
        Item { implicitHeight: 4 }
    }
}
