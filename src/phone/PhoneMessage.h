#pragma once

#include "model/PadButton.h"
#include "model/StickPoint.h"
#include "model/StickSide.h"

#include <QByteArrayView>

#include <optional>

namespace tovrin {

// One input message from a phone: {"t":"d","b":"A"} presses, {"t":"u","b":"A"} releases,
// {"t":"s","side":"LEFT","x":0.5,"y":-1} moves a stick (y grows upward).
struct PhoneMessage
{
    enum class Kind : quint8 { press, release, stick };

    Kind kind = Kind::press;
    // For press and release.
    PadButton button = PadButton::a;
    // For stick.
    StickSide side = StickSide::left;
    StickPoint point;

    static PhoneMessage press(PadButton b) { return {Kind::press, b, {}, {}}; }
    static PhoneMessage release(PadButton b) { return {Kind::release, b, {}, {}}; }
    static PhoneMessage stick(StickSide s, StickPoint p) { return {Kind::stick, {}, s, p}; }

    // The message in a text or binary payload; nothing for anything the protocol does not name
    // (bad JSON, not an object, unknown "t", button or side). Stick values are clamped to -1..1;
    // a missing or non-numeric value is 0.
    static std::optional<PhoneMessage> parse(QByteArrayView payload);

    friend bool operator==(const PhoneMessage &, const PhoneMessage &) = default;
};

} // namespace tovrin
