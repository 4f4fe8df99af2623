#pragma once

#include <QMetaType>

namespace tovrin {

// One keyboard event as every backend reports it: a macOS key code, what happened, and the
// modifier flags (CGEventFlags bits) in effect. For a modifier key the flags are those after the
// change, and its own bit tells whether that very key is now down (caps lock: whether it locks).
struct KeyEvent
{
    enum class Kind : quint8 { down, repeat, up };

    quint16 keyCode = 0;
    Kind kind = Kind::down;
    quint64 flags = 0;

    friend constexpr bool operator==(const KeyEvent &, const KeyEvent &) = default;
};

} // namespace tovrin

Q_DECLARE_METATYPE(tovrin::KeyEvent)
