#pragma once

#include "KeyEvent.h"

#include <QVarLengthArray>

#include <optional>

namespace tovrin {

// Turns a backend's plain key downs, repeats and ups into KeyEvents with modifier flags, by
// following which modifier keys are down and whether caps lock locks.
class ModifierTracker
{
public:
    // The event to hand on, or nothing when there is none to report: a modifier's repeat, or the
    // release of caps lock (which changes no flag).
    std::optional<KeyEvent> track(quint16 keyCode, KeyEvent::Kind kind);

    // Flags of every modifier key down, plus caps lock while it locks.
    quint64 flags() const;

    bool capsLock() const { return m_capsLock; }
    void setCapsLock(bool locked) { m_capsLock = locked; }
    // Nothing held any more (our window lost the keyboard, a device went away).
    void reset();

private:
    QVarLengthArray<quint16, 8> m_down;
    bool m_capsLock = false;
};

} // namespace tovrin
