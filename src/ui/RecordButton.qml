import QtQuick
import QtQuick.Controls
import Tovrin.Ui

// Starts recording a key for one target; while that target records, a prompt stands in its place.
Item {
    id: root

    // Empty: a plus icon.
    property string label
    property bool recording: false
    signal start()

    implicitWidth: recording ? prompt.implicitWidth : button.implicitWidth
    implicitHeight: Math.max(prompt.implicitHeight, button.implicitHeight)

    Label {
        id: prompt
        objectName: "recordPrompt"
        anchors.verticalCenter: parent.verticalCenter
        visible: root.recording
        leftPadding: 8
        rightPadding: 8
        text: qsTr("按下一个键…")
        font.pointSize: Theme.callout
        color: Theme.accent
    }
    Button {
        id: button
        objectName: "recordButton"
        anchors.verticalCenter: parent.verticalCenter
        visible: !root.recording
        text: root.label
        font.pointSize: Theme.callout
        topPadding: 2
        bottomPadding: 2
        implicitWidth: Math.max(28, implicitContentWidth + leftPadding + rightPadding)
        contentItem: Item {
            implicitWidth: root.label.length > 0 ? face.implicitWidth : 12
            implicitHeight: Math.max(face.implicitHeight, 12)
            Label {
                id: face
                anchors.centerIn: parent
                visible: root.label.length > 0
                text: root.label
                font: button.font
                color: Theme.primary
            }
            TintedIcon {
                anchors.centerIn: parent
                visible: root.label.length === 0
                width: 12
                height: 12
                name: "plus"
                color: Theme.primary
            }
        }
        Accessible.name: root.label.length > 0 ? root.label : qsTr("绑定一个键")
        ToolTip.visible: hovered
        ToolTip.delay: 500
        ToolTip.text: qsTr("绑定一个键")
        onClicked: root.start()
    }
}
