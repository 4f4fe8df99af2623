import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tovrin.Ui

// The one switch everyday play needs, with a line that always says what is going on.
Rectangle {
    id: root

    required property AppModel model
    readonly property bool linked: model.linked
    // A link attempt is under way: any step but idle (0).
    readonly property bool busy: model.linkStep !== 0

    radius: 14
    color: linked ? Qt.rgba(Theme.accent.r, Theme.accent.g, Theme.accent.b, 0.12)
                  : Qt.rgba(Theme.quaternary.r, Theme.quaternary.g, Theme.quaternary.b, Theme.quaternary.a * 0.5)
    implicitHeight: row.implicitHeight + 32

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 16
        spacing: 14

        TintedIcon {
            Layout.preferredWidth: 40
            Layout.preferredHeight: 28
            name: root.linked ? "gamecontroller.fill" : "gamecontroller"
            color: root.linked ? Theme.accent : Theme.secondary
        }
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3
            Label {
                id: linkTitle
                text: qsTr("一键连接")
                font.pointSize: Theme.title3
                font.weight: Font.DemiBold
                color: Theme.primary
            }
            RowLayout {
                Layout.fillWidth: true
                spacing: 6
                BusyIndicator {
                    objectName: "linkProgress"
                    visible: root.busy
                    running: root.busy
                    Layout.preferredWidth: 16
                    Layout.preferredHeight: 16
                }
                Label {
                    objectName: "linkSubtitle"
                    Layout.fillWidth: true
                    text: Texts.linkSubtitle(root.linked, root.model.linkStep, root.model.console.status,
                                             root.model.console.host, root.model.discoverMessage,
                                             root.model.keyboard.capturing,
                                             Texts.chord(root.model.keymap.toggleKey, root.model.keymap.toggleModifiers,
                                                         root.model.keymap.namesRevision))
                    color: Texts.linkSubtitleOrange(root.linked, root.model.linkStep, root.model.console.status)
                           ? Theme.orange : Theme.secondary
                    font.pointSize: Theme.callout
                    wrapMode: Text.Wrap
                }
            }
        }
        Switch {
            objectName: "linkSwitch"
            Accessible.name: linkTitle.text
            checked: root.linked
            onToggled: {
                const wanted = checked
                // The model decides; the switch only shows what it holds.
                checked = Qt.binding(() => root.linked)
                root.model.setLinked(wanted)
            }
        }
    }
}
