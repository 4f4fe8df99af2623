#pragma once

#include "KeyCodes.h"
#include "KeyEvent.h"
#include "KeyNames.h"

#include <QList>

namespace tovrin {

class KeyMap;

// What a system-wide backend must take away from other applications, as a value it can copy
// (to another thread, if it runs one). It answers for a key's first press exactly as the
// capture core does; a key's repeats and release go wherever its press went.
struct CapturePolicy
{
    bool capturing = false;
    bool recording = false;
    quint16 toggleKey = MacKey::grave;
    quint64 toggleModifiers = EventFlags::control;
    // Bound keys that are not modifiers, ascending: modifier keys are never swallowed.
    QList<quint16> mappedKeys;

    static CapturePolicy of(const KeyMap &keymap, bool capturing, bool recording);

    // The chord is swallowed whether capture is on or off; caps lock and fn do not matter. A
    // modifier key is never a chord's key: its events only ever change flags.
    bool isChord(quint16 keyCode, quint64 flags) const
    {
        return keyCode == toggleKey && (flags & EventFlags::chordMask) == toggleModifiers
            && !KeyNames::modifierFlag(keyCode);
    }
    bool isMapped(quint16 keyCode) const;
    // Whether the first press of a key with these flags is swallowed.
    bool swallowsPress(quint16 keyCode, quint64 flags) const
    {
        if (recording)
            return false;
        if (isChord(keyCode, flags))
            return true;
        return capturing && !(flags & EventFlags::command) && isMapped(keyCode);
    }
    // What a grab decides for an event before anyone sees it: a press of a key that is no
    // modifier and whose first press is swallowed. Repeats and releases follow their press
    // (PressRouting).
    bool swallowsAtGrab(const KeyEvent &event) const
    {
        return event.kind == KeyEvent::Kind::down && !KeyNames::modifierFlag(event.keyCode)
            && swallowsPress(event.keyCode, event.flags);
    }

    friend bool operator==(const CapturePolicy &, const CapturePolicy &) = default;
};

} // namespace tovrin
