#pragma once

#include "model/PadButton.h"
#include "model/StickPoint.h"
#include "model/StickSide.h"

#include <QByteArrayView>

#include <optional>

namespace tovrin {

// One input message from a phone: {"t":"d","b":"A"} presses, {"t":"d","b":"A","r":10} presses as
// a turbo series of 10 presses a second, {"t":"u","b":"A"} releases, {"t":"s","side":"LEFT",
// "x":0.5,"y":-1} moves a stick (y grows upward), {"t":"m","id":3,"on":true} asks for macro 3 to
// start ("on":false to stop), {"t":"v","on":true} says the page shows the console's screen ("on":false:
// it stopped).
struct PhoneMessage
{
    enum class Kind : quint8 { press, release, stick, macro, view };

    Kind kind = Kind::press;
    // For press and release.
    PadButton button = PadButton::a;
    // For press: presses a second, within PadTurbo's bounds; 0 for a plain press.
    int turboRate = 0;
    // For stick.
    StickSide side = StickSide::left;
    StickPoint point {};
    // For macro: 1 and up.
    int macroId = 0;
    bool macroOn = false;
    // For view: the page shows the screen.
    bool viewOn = false;

    static PhoneMessage press(PadButton b, int turboRate = 0)
    {
        return {.kind = Kind::press, .button = b, .turboRate = turboRate};
    }
    static PhoneMessage release(PadButton b) { return {.kind = Kind::release, .button = b}; }
    static PhoneMessage stick(StickSide s, StickPoint p) { return {.kind = Kind::stick, .side = s, .point = p}; }
    static PhoneMessage macro(int id, bool on) { return {.kind = Kind::macro, .macroId = id, .macroOn = on}; }
    static PhoneMessage view(bool on) { return {.kind = Kind::view, .viewOn = on}; }

    // The message in a text or binary payload; nothing for anything the protocol does not name
    // (bad JSON, not an object, unknown "t", button or side, a macro without a whole id of 1 and
    // up, a macro or view without a boolean "on"). Stick values are clamped to -1..1; a missing or
    // non-numeric value is 0. A press's rate is rounded and clamped to PadTurbo's bounds; one that
    // is not a number leaves the press plain, as does none.
    static std::optional<PhoneMessage> parse(QByteArrayView payload);

    friend bool operator==(const PhoneMessage &, const PhoneMessage &) = default;
};

} // namespace tovrin
