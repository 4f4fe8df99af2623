import QtQuick
import Tovrin.Ui
import QtQuick.Controls
import QtQuick.Layouts

// The play tab: the link bar over two columns, the controller drawing, the phone card (the way
// most people play) and the console's screen on one side, the console, keyboard and controller
// cards on the other. A window too narrow for two columns stacks them, with a scroll bar that
// shows there is more.
ScrollView {
    id: root

    required property AppModel model
    // Below this width the cards and the drawing no longer fit side by side.
    readonly property bool twoColumns: availableWidth >= 780

    contentWidth: availableWidth
    ScrollBar.vertical.policy: contentHeight > availableHeight ? ScrollBar.AlwaysOn : ScrollBar.AlwaysOff

    GridLayout {
        objectName: "playGrid"
        width: root.availableWidth - 32
        x: 16
        y: 12
        columns: root.twoColumns ? 2 : 1
        columnSpacing: 12
        rowSpacing: 12

        LinkBar {
            Layout.fillWidth: true
            Layout.columnSpan: root.twoColumns ? 2 : 1
            model: root.model
        }

        ColumnLayout {
            objectName: "drawingColumn"
            Layout.fillWidth: true
            Layout.preferredWidth: 11
            Layout.alignment: Qt.AlignTop
            spacing: 12

            // The drawing keeps its proportions and shrinks to the column, never grows past its size.
            Item {
                id: drawing
                readonly property real fit: Math.min(1, width / controller.implicitWidth)
                Layout.fillWidth: true
                implicitHeight: controller.implicitHeight * fit
                ControllerView {
                    id: controller
                    objectName: "controllerView"
                    width: implicitWidth
                    height: implicitHeight
                    anchors.horizontalCenter: parent.horizontalCenter
                    scale: drawing.fit
                    transformOrigin: Item.Top
                    pad: root.model.pad
                    keymap: root.model.keymap
                }
            }
            PhoneCard {
                Layout.fillWidth: true
                model: root.model
            }
            ScreenCard {
                Layout.fillWidth: true
                model: root.model
            }
        }

        ColumnLayout {
            objectName: "cardColumn"
            Layout.fillWidth: true
            Layout.preferredWidth: 9
            Layout.alignment: Qt.AlignTop
            spacing: 12

            ConsoleCard {
                Layout.fillWidth: true
                model: root.model
            }
            CaptureCard {
                Layout.fillWidth: true
                model: root.model
            }
            GamepadCard {
                Layout.fillWidth: true
                model: root.model
            }
        }
        Item { implicitHeight: 4 }
    }
}
