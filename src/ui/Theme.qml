pragma Singleton
import QtQuick
import Tovrin.Ui

// Colours and text sizes of the views: the palette's roles where the desktop has an opinion,
// fixed system colours for states.
QtObject {
    readonly property SystemPalette palette: SystemPalette { colorGroup: SystemPalette.Active }

    readonly property color primary: palette.windowText
    readonly property color secondary: Qt.rgba(primary.r, primary.g, primary.b, 0.6)
    readonly property color accent: palette.highlight
    readonly property color quaternary: Qt.rgba(primary.r, primary.g, primary.b, 0.08)
    readonly property color orange: "#FF9500"
    readonly property color red: "#FF3B30"
    readonly property color green: "#34C759"
    readonly property color yellow: "#FFCC00"

    // Text styles, in points.
    readonly property real title3: 15
    readonly property real headline: 13
    readonly property real callout: 12
    readonly property real caption: 10

    // The usual bands of a round trip: under 10 ms, under 50 ms, slower.
    function bandColor(band: int): color {
        switch (band) {
        case LinkHealth.Fast: return green
        case LinkHealth.Fair: return yellow
        default: return red
        }
    }

    function color(status: int): color {
        switch (status) {
        case Texts.Green: return green
        case Texts.Yellow: return yellow
        case Texts.Red: return red
        case Texts.Orange: return orange
        default: return secondary
        }
    }
}
