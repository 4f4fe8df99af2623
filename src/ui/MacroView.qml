import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Tovrin.Ui

// The macro editor: the list on the left, the chosen macro's text with its first error, how it
// plays, and record, play and stop.
Item {
    id: root

    required property AppModel model
    readonly property MacroLibrary library: root.model.macros
    // The macro shown; 0 for none.
    property int current: 0
    readonly property var entry: root.library.list.find(m => m.id === root.current) ?? null

    function choose(id) {
        root.current = id;
        macroText.text = root.library.text(id);
        nameField.text = root.library.name(id);
    }

    Component.onCompleted: if (root.library.list.length > 0) root.choose(root.library.list[0].id)

    Connections {
        target: root.library
        function onRecorded(id) { root.choose(id) }
    }

    KeyMapEditor {
        id: editor
        model: root.model
        macro: root.current
    }
    FilePicker {
        id: exportPicker
        onChosen: file => root.library.exportTo(root.current, file)
    }
    FilePicker {
        id: importPicker
        onChosen: file => {
            const id = root.library.importFrom(file);
            if (id !== 0)
                root.choose(id);
        }
    }

    RowLayout {
        anchors.fill: parent
        anchors.margins: 14
        spacing: 14

        ColumnLayout {
            Layout.preferredWidth: 200
            Layout.fillHeight: true
            spacing: 8

            ListView {
                id: list
                objectName: "macroList"
                Layout.fillWidth: true
                Layout.fillHeight: true
                clip: true
                model: root.library.list
                delegate: ItemDelegate {
                    required property var modelData
                    width: ListView.view.width
                    highlighted: modelData.id === root.current
                    text: (modelData.playing ? "\u25B6 " : "") + modelData.name
                    Accessible.name: modelData.name
                    onClicked: root.choose(modelData.id)
                }
            }
            Label {
                visible: root.library.list.length === 0
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("还没有宏。新建一个，或者录下你的操作。")
                color: Theme.secondary
                font.pointSize: Theme.caption
            }
            RowLayout {
                spacing: 6
                Button {
                    objectName: "newMacro"
                    text: qsTr("新建")
                    Accessible.name: text
                    onClicked: root.choose(root.library.create())
                }
                Button {
                    objectName: "importMacro"
                    text: qsTr("导入…")
                    Accessible.name: text
                    onClicked: importPicker.open(qsTr("导入宏"))
                }
            }
            Button {
                objectName: "recordMacro"
                Layout.fillWidth: true
                text: root.library.recording ? qsTr("停止录制") : qsTr("录制")
                Accessible.name: text
                onClicked: root.library.recording ? root.library.stopRecording() : root.library.startRecording()
            }
            Label {
                visible: root.library.recording
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: qsTr("正在录制游戏机收到的一切操作，最长 10 分钟")
                color: Theme.secondary
                font.pointSize: Theme.caption
            }
        }

        ColumnLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            spacing: 8
            enabled: root.entry !== null
            opacity: enabled ? 1 : 0.5

            RowLayout {
                spacing: 8
                TextField {
                    id: nameField
                    objectName: "macroName"
                    Layout.fillWidth: true
                    Accessible.name: qsTr("宏的名字")
                    maximumLength: 64
                    onEditingFinished: root.library.rename(root.current, text)
                }
                Button {
                    objectName: "playMacro"
                    text: root.entry && root.entry.playing ? qsTr("停止") : qsTr("播放")
                    Accessible.name: text
                    enabled: root.entry !== null && (root.entry.playing || root.entry.error === "")
                    onClicked: root.entry.playing ? root.library.stop(root.current) : root.library.play(root.current)
                }
            }
            ScrollView {
                Layout.fillWidth: true
                Layout.fillHeight: true
                TextArea {
                    id: macroText
                    objectName: "macroText"
                    Accessible.name: qsTr("宏的内容")
                    font.family: "monospace"
                    wrapMode: TextEdit.NoWrap
                    placeholderText: "A B 0.5s\nL_STICK@-100+000 0.75s\n0.2s"
                    onTextChanged: if (root.current !== 0) root.library.setText(root.current, text)
                }
            }
            Label {
                objectName: "macroError"
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                visible: text.length > 0
                text: root.entry ? root.entry.error : ""
                color: Theme.red
                font.pointSize: Theme.caption
            }
            RowLayout {
                spacing: 8
                Label {
                    text: qsTr("播放")
                    font.pointSize: Theme.callout
                }
                NumberBox {
                    objectName: "macroRepeat"
                    Accessible.name: qsTr("播放遍数（0 为一直重复）")
                    from: 0
                    to: 100000
                    editable: true
                    value: root.current !== 0 ? root.library.repeat(root.current) : 1
                    textFromValue: (value, locale) => value === 0 ? qsTr("一直重复") : qsTr("%1 遍").arg(value)
                    valueFromText: (text, locale) => parseInt(text) || 0
                    onValueModified: root.library.setRepeat(root.current, value)
                }
                Label {
                    text: qsTr("按键触发")
                    font.pointSize: Theme.callout
                }
                ChoiceBox {
                    objectName: "macroTrigger"
                    Accessible.name: qsTr("按键触发方式")
                    Layout.fillWidth: true
                    model: root.library.triggerLabels()
                    currentIndex: root.current !== 0 ? root.library.trigger(root.current) : 0
                    onActivated: index => root.library.setTrigger(root.current, index)
                }
            }
            RowLayout {
                spacing: 8
                Label {
                    text: qsTr("键")
                    font.pointSize: Theme.callout
                }
                Repeater {
                    model: editor.macroChips
                    KeyChip {
                        required property var modelData
                        objectName: "macroKeyChip"
                        code: modelData.code
                        name: modelData.name
                        removable: true
                        onRemove: editor.unbind(code)
                    }
                }
                RecordButton {
                    objectName: "recordMacroKey"
                    recording: editor.recordingMacro === root.current && root.current !== 0
                    onStart: editor.recordMacro(root.current)
                }
                Item { Layout.fillWidth: true }
                Label {
                    text: qsTr("手柄按键")
                    font.pointSize: Theme.callout
                }
                ChoiceBox {
                    objectName: "macroGamepadButton"
                    Accessible.name: qsTr("触发这个宏的手柄按键")
                    model: root.model.gamepads.buttonLabels().map((label, i) => i === 0 ? qsTr("无") : label)
                    // The list changes whenever any macro does, and the button may move between them.
                    currentIndex: root.entry !== null ? root.library.gamepadButton(root.current) + 1 : 0
                    onActivated: index => root.library.setGamepadButton(root.current, index - 1)
                }
            }
            RowLayout {
                spacing: 8
                Label {
                    Layout.fillWidth: true
                    wrapMode: Text.Wrap
                    text: qsTr("手机页面上也能播放和停止宏")
                    color: Theme.secondary
                    font.pointSize: Theme.caption
                }
                Button {
                    objectName: "exportMacro"
                    text: qsTr("导出…")
                    Accessible.name: text
                    onClicked: exportPicker.save(qsTr("导出宏"), nameField.text + ".txt")
                }
                Button {
                    objectName: "deleteMacro"
                    text: qsTr("删除")
                    Accessible.name: text
                    onClicked: {
                        root.library.remove(root.current);
                        root.current = 0;
                        if (root.library.list.length > 0)
                            root.choose(root.library.list[0].id);
                        else
                            macroText.text = "";
                    }
                }
            }
            Label {
                visible: root.library.fileError.length > 0
                Layout.fillWidth: true
                wrapMode: Text.Wrap
                text: root.library.fileError
                color: Theme.red
                font.pointSize: Theme.caption
            }
        }
    }
}
