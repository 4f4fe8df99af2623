#pragma once

#include <QMetaType>

namespace tovrin {

// One keyboard event as every backend reports it: a macOS key code, what happened, and the
// modifier flags (CGEventFlags bits) in effect. For a modifier key the flags are those after the
// change, and its own bit tells whether that very key is now down (caps lock: whether it locks).
struct KeyEvent
{
    enum class Kind : quint8 { down, repeat, up };
    // What a backend that decides on a thread of its own already did with a first press; the
    // core follows it, whatever capture state it has by the time the event arrives.
    enum class Routed : quint8 { unknown, passed, swallowed };

    quint16 keyCode = 0;
    Kind kind = Kind::down;
    quint64 flags = 0;
    Routed routed = Routed::unknown;

    friend constexpr bool operator==(const KeyEvent &, const KeyEvent &) = default;
};

} // namespace tovrin

Q_DECLARE_METATYPE(tovrin::KeyEvent)
