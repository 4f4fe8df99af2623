import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tovrin.Ui

// The key-map editor: the capture chord, the presets, and the keys of every controller action.
// Keys are added by recording: a record button waits for the next key pressed anywhere in the
// application. Leaving the page, or closing the window, ends a recording.
Item {
    id: root
    objectName: "keyMapPage"

    required property AppModel model

    KeyMapEditor {
        id: editor
        objectName: "keyMapEditor"
        model: root.model
    }

    // The Loader that shows this page only deletes it later; the recording ends right away.
    Component.onDestruction: editor.stopRecording()
    onVisibleChanged: if (!visible) editor.stopRecording()
    Connections {
        target: root.Window.window
        ignoreUnknownSignals: true
        function onVisibleChanged() {
            if (!root.Window.window.visible)
                editor.stopRecording()
        }
    }

    ScrollView {
        id: scroll
        anchors.fill: parent
        contentWidth: availableWidth

        Item {
            width: scroll.availableWidth
            implicitHeight: form.implicitHeight + 40

            ColumnLayout {
                id: form
                anchors.top: parent.top
                anchors.topMargin: 20
                anchors.horizontalCenter: parent.horizontalCenter
                width: Math.min(parent.width - 40, 640)
                spacing: 22

                // Which map the rows below edit: the default, or the running game's own.
                KeyMapSection {
                    objectName: "mapChoice"
                    readonly property KeyMap keymap: root.model.keymap
                    footer: !keymap.editingGame ? qsTr("没有自己键位的游戏都用默认键位。")
                            : keymap.gameHasMap ? qsTr("在这个游戏里用它自己的键位；预设和开关快捷键对所有游戏都一样。")
                            : qsTr("这个游戏还在用默认键位：一改就为它单独保存一份。")

                    KeyMapFormRow {
                        Label {
                            text: qsTr("编辑")
                            font.pointSize: Theme.callout
                            color: Theme.primary
                        }
                        Item { Layout.fillWidth: true }
                        Button {
                            objectName: "editDefaultMap"
                            Accessible.name: text
                            text: qsTr("默认键位")
                            checkable: true
                            checked: !root.model.keymap.editingGame
                            onClicked: root.model.keymap.editingGame = false
                        }
                        Button {
                            objectName: "editGameMap"
                            Accessible.name: text
                            visible: root.model.keymap.gameTitle.length > 0
                            text: qsTr("%1 的键位").arg(root.model.keymap.gameName || root.model.keymap.gameTitle)
                            checkable: true
                            checked: root.model.keymap.editingGame
                            onClicked: root.model.keymap.editingGame = true
                        }
                        Button {
                            objectName: "forgetGameMap"
                            Accessible.name: text
                            visible: root.model.keymap.editingGame && root.model.keymap.gameHasMap
                            text: qsTr("改回默认键位")
                            onClicked: root.model.keymap.forgetGameMap()
                        }
                    }
                }

                KeyMapSection {
                    footer: qsTr("点 + 然后按一个键来绑定，按 Esc 取消。开关快捷键可以带 Ctrl、Alt、Shift、Super。一个键只做一件事；同一个按钮可以绑多个键。")

                    KeyMapFormRow {
                        objectName: "toggleRow"
                        Label {
                            text: qsTr("开关键盘接管")
                            font.pointSize: Theme.callout
                            color: Theme.primary
                        }
                        Item { Layout.fillWidth: true }
                        KeyChip {
                            objectName: "chordChip"
                            name: Texts.chord(root.model.keymap.toggleKey, root.model.keymap.toggleModifiers,
                                              root.model.keymap.namesRevision)
                        }
                        RecordButton {
                            objectName: "recordToggle"
                            label: qsTr("更换")
                            recording: editor.recordingToggle
                            onStart: editor.recordToggle()
                        }
                    }
                    KeyMapFormRow {
                        separated: true
                        Label {
                            text: qsTr("预设")
                            font.pointSize: Theme.callout
                            color: Theme.primary
                        }
                        Item { Layout.fillWidth: true }
                        ChoiceBox {
                            id: presetMenu
                            objectName: "presetMenu"
                            Accessible.name: displayText
                            model: editor.presets
                            currentIndex: -1
                            displayText: qsTr("套用预设")
                            font.pointSize: Theme.callout
                            popup.width: Math.max(width, presetWidth.width + 40)
                            onActivated: index => {
                                editor.applyPreset(index)
                                // It is a menu of actions, not a choice that stays.
                                currentIndex = -1
                            }
                            TextMetrics {
                                id: presetWidth
                                font: presetMenu.font
                                text: editor.presets.reduce((a, b) => a.length >= b.length ? a : b, "")
                            }
                        }
                    }
                    KeyMapFormRow {
                        separated: true
                        Label {
                            text: qsTr("连发速度")
                            font.pointSize: Theme.callout
                            color: Theme.primary
                        }
                        Item { Layout.fillWidth: true }
                        NumberBox {
                            objectName: "turboRate"
                            Accessible.name: qsTr("连发速度（每秒次数）")
                            from: 5
                            to: 30
                            value: editor.turboRate
                            textFromValue: (value, locale) => qsTr("%1 次/秒").arg(value)
                            valueFromText: (text, locale) => parseInt(text)
                            font.pointSize: Theme.callout
                            onValueModified: editor.turboRate = value
                        }
                    }
                }

                Repeater {
                    model: editor.sections

                    KeyMapSection {
                        id: section
                        required property var modelData
                        title: modelData.title

                        Repeater {
                            model: section.modelData

                            KeyMapFormRow {
                                id: row
                                required property int index
                                required property int action
                                required property string label
                                required property var chips
                                required property int turbo

                                objectName: "actionRow" + action
                                separated: index > 0

                                Label {
                                    text: row.label
                                    font.pointSize: Theme.callout
                                    color: Theme.primary
                                }
                                Item { Layout.fillWidth: true }
                                // A switch: the check box's image mark keeps its texture past the
                                // window's end, which the leak checker reports.
                                Switch {
                                    objectName: "turbo"
                                    visible: row.turbo >= 0
                                    enabled: row.chips.length > 0
                                    checked: row.turbo > 0
                                    text: qsTr("连发")
                                    Accessible.name: qsTr("%1 连发").arg(row.label)
                                    font.pointSize: Theme.caption
                                    onToggled: editor.setTurbo(row.action, checked)
                                }
                                Repeater {
                                    model: row.chips
                                    KeyChip {
                                        required property var modelData
                                        objectName: "keyChip"
                                        code: modelData.code
                                        name: modelData.name
                                        removable: true
                                        onRemove: editor.unbind(code)
                                    }
                                }
                                RecordButton {
                                    objectName: "recordAction"
                                    recording: editor.recordingAction === row.action
                                    onStart: editor.recordAction(row.action)
                                }
                            }
                        }
                    }
                }
            }
        }
    }
}
