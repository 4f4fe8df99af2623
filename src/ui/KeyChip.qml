import QtQuick
import QtQuick.Controls
import Tovrin.Ui

// One key as a small rounded chip; a removable one carries a button that unbinds it.
Rectangle {
    id: root

    property string name
    property int code: -1
    property bool removable: false
    signal remove()

    radius: 6
    color: Theme.quaternary
    implicitWidth: row.implicitWidth + 16
    implicitHeight: row.implicitHeight + 6

    Row {
        id: row
        x: 8
        y: 3
        spacing: 4

        Label {
            anchors.verticalCenter: parent.verticalCenter
            text: root.name
            font.pointSize: Theme.callout
            font.weight: Font.Medium
            color: Theme.primary
        }
        AbstractButton {
            objectName: "removeKey"
            anchors.verticalCenter: parent.verticalCenter
            visible: root.removable
            implicitWidth: 14
            implicitHeight: 14
            focusPolicy: Qt.NoFocus
            hoverEnabled: true
            opacity: pressed ? 0.5 : 1
            contentItem: TintedIcon {
                name: "xmark.circle.fill"
                color: parent.hovered ? Theme.primary : Theme.secondary
            }
            Accessible.name: qsTr("解除绑定")
            ToolTip.visible: hovered
            ToolTip.delay: 500
            ToolTip.text: qsTr("解除绑定")
            onClicked: root.remove()
        }
    }
}
