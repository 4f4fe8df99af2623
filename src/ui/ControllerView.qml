import QtQuick
import Tovrin.Ui

// The controller on the play tab. It mirrors the merged pad state, whatever source produced it,
// and names under every control the keys bound to it. A display only: it takes no input.
//
// The controls read the pad through `frame`, a copy taken once per displayed frame, and only as
// plain numbers: input at any rate costs one evaluation of these bindings per frame, none of them
// allocates, and none runs while the window is off screen.
//
// Controls sit at fixed coordinates of a 640 x 330 layout, measured from the top-left corner;
// a larger item grows only the outline.
Item {
    id: root

    required property PadFront pad
    required property KeyMap keymap

    implicitWidth: 640
    implicitHeight: 330

    readonly property color primary: Theme.primary
    readonly property color secondary: Theme.secondary
    readonly property color accent: Theme.accent
    readonly property color idleFill: tint(primary, 0.12)
    readonly property color litText: "white"
    // The standard ease-out curve.
    readonly property var easeOut: [0, 0, 0.58, 1, 1, 1]

    function tint(colour, opacity) {
        return Qt.rgba(colour.r, colour.g, colour.b, colour.a * opacity)
    }

    PadFrame {
        id: frame
        pad: root.pad
    }

    ControllerShape {
        anchors.fill: parent
        fillColor: root.tint(root.primary, 0.06)
        strokeColor: root.tint(root.primary, 0.14)
    }

    // A button with its label, lit while pressed, and its key hint `below` points under its centre.
    // The delegate's origin is the control's centre.
    Component {
        id: labeledButton

        Item {
            id: control

            required property var modelData
            // This button's bit of frame.buttons: set once, read by the binding below in every frame.
            readonly property int bit: frame.buttonBit(modelData.button)
            // Only this button's lit state changes with it, so a press redraws this control alone.
            readonly property bool lit: (frame.buttons & bit) !== 0

            objectName: "control:" + modelData.button
            x: modelData.x
            y: modelData.y

            Rectangle {
                x: -width / 2
                y: -height / 2
                width: control.modelData.w
                height: control.modelData.h
                radius: control.modelData.radius
                color: control.lit ? root.accent : root.idleFill
                Behavior on color {
                    ColorAnimation { duration: 60; easing.type: Easing.BezierSpline; easing.bezierCurve: root.easeOut }
                }
            }
            Text {
                textFormat: Text.PlainText
                x: -width / 2
                y: -height / 2
                text: control.modelData.glyph ?? Texts.buttonLabel(control.modelData.button)
                font.pointSize: 12
                font.weight: Font.DemiBold
                color: control.lit ? root.litText : root.primary
                Behavior on color {
                    ColorAnimation { duration: 60; easing.type: Easing.BezierSpline; easing.bezierCurve: root.easeOut }
                }
            }
            Text {
                objectName: "hint:" + control.modelData.button
                textFormat: Text.PlainText
                x: -width / 2
                y: control.modelData.below - height / 2
                text: Texts.buttonKeys(root.keymap.playingBindings, control.modelData.button, root.keymap.namesRevision)
                font.pointSize: 10
                color: root.secondary
            }
        }
    }

    // A stick: its well, a knob that follows the merged position up to 24 points per axis and
    // lights while the stick is pushed or clicked, and the keys of its four directions. The knob
    // moves without easing: a stick streams a new position every frame, and an ease restarted
    // every frame only trails behind it.
    Component {
        id: stick

        Item {
            id: control

            required property var modelData
            readonly property real radius: 38
            readonly property real travel: radius - 14
            readonly property bool isLeft: modelData.side === "LEFT"
            readonly property int clickBit: frame.buttonBit(isLeft ? "LSTICK" : "RSTICK")
            readonly property real pointX: isLeft ? frame.leftX : frame.rightX
            readonly property real pointY: isLeft ? frame.leftY : frame.rightY
            // Off centre, or its click button held.
            readonly property bool lit: pointX !== 0 || pointY !== 0 || (frame.buttons & clickBit) !== 0

            objectName: "control:" + modelData.side
            x: modelData.x
            y: modelData.y

            Rectangle {
                x: -control.radius
                y: -control.radius
                width: 2 * control.radius
                height: width
                radius: control.radius
                color: root.tint(root.primary, 0.08)
            }
            Rectangle {
                objectName: "knob:" + control.modelData.side
                x: -width / 2 + control.pointX * control.travel
                y: -height / 2 - control.pointY * control.travel
                width: 40
                height: 40
                radius: 20
                color: control.lit ? root.accent : root.tint(root.primary, 0.2)
            }
            Text {
                objectName: "hint:" + control.modelData.side
                textFormat: Text.PlainText
                x: -width / 2
                y: control.radius + 12 - height / 2
                text: Texts.stickKeys(root.keymap.playingBindings, control.modelData.side, root.keymap.namesRevision)
                font.pointSize: 10
                color: root.secondary
            }
        }
    }

    Repeater {
        model: [
            { button: "ZL", x: 110, y: 26, w: 64, h: 24, radius: 12, below: 21 },
            { button: "L", x: 186, y: 26, w: 64, h: 24, radius: 12, below: 21 },
            { button: "R", x: 454, y: 26, w: 64, h: 24, radius: 12, below: 21 },
            { button: "ZR", x: 530, y: 26, w: 64, h: 24, radius: 12, below: 21 },
        ]
        delegate: labeledButton
    }

    Repeater {
        model: [{ side: "LEFT", x: 150, y: 135 }]
        delegate: stick
    }

    // The d-pad: four arrows around an empty centre, without press animation.
    Item {
        x: 240
        y: 212

        Repeater {
            model: [
                { button: "DUP", dx: 0, dy: -26, glyph: "▲" },
                { button: "DDOWN", dx: 0, dy: 26, glyph: "▼" },
                { button: "DLEFT", dx: -26, dy: 0, glyph: "◀" },
                { button: "DRIGHT", dx: 26, dy: 0, glyph: "▶" },
            ]

            Item {
                id: arrow

                required property var modelData
                readonly property int bit: frame.buttonBit(modelData.button)
                readonly property bool lit: (frame.buttons & bit) !== 0

                objectName: "control:" + modelData.button
                x: modelData.dx
                y: modelData.dy

                Rectangle {
                    x: -width / 2
                    y: -height / 2
                    width: 26
                    height: 26
                    radius: 4
                    color: arrow.lit ? root.accent : root.idleFill
                }
                Text {
                    textFormat: Text.PlainText
                    x: -width / 2
                    y: -height / 2
                    text: arrow.modelData.glyph
                    font.pointSize: 10
                    color: arrow.lit ? root.litText : root.secondary
                }
                Text {
                    objectName: "hint:" + arrow.modelData.button
                    textFormat: Text.PlainText
                    x: 0.9 * arrow.modelData.dx - width / 2
                    y: 0.75 * arrow.modelData.dy - height / 2
                    visible: text.length > 0
                    text: Texts.buttonKeys(root.keymap.playingBindings, arrow.modelData.button, root.keymap.namesRevision)
                    font.pointSize: 9
                    color: root.secondary
                }
            }
        }
    }

    Repeater {
        model: [
            { button: "MINUS", x: 265, y: 100, w: 26, h: 26, radius: 13, below: 21 },
            { button: "PLUS", x: 375, y: 100, w: 26, h: 26, radius: 13, below: 21 },
            { button: "CAPTURE", x: 288, y: 150, w: 24, h: 24, radius: 5, below: 20, glyph: "◉" },
            { button: "HOME", x: 352, y: 150, w: 28, h: 28, radius: 14, below: 22, glyph: "⌂" },
            { button: "X", x: 490, y: 92, w: 40, h: 40, radius: 20, below: 28 },
            { button: "Y", x: 448, y: 135, w: 40, h: 40, radius: 20, below: 28 },
            { button: "A", x: 532, y: 135, w: 40, h: 40, radius: 20, below: 28 },
            { button: "B", x: 490, y: 178, w: 40, h: 40, radius: 20, below: 28 },
        ]
        delegate: labeledButton
    }

    Repeater {
        model: [{ side: "RIGHT", x: 400, y: 212 }]
        delegate: stick
    }
}
