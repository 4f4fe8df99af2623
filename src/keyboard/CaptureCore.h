#pragma once

#include "KeyEvent.h"
#include "model/PadAction.h"

#include <QVarLengthArray>

namespace tovrin {

class KeyMap;
class PadInput;

// The decisions of keyboard capture, free of any platform: which key events drive the pad, which
// are swallowed, and the stick vectors of the held direction keys. No I/O, no clock; every
// pad call passes InputSource::keyboard().
class CaptureCore
{
public:
    // Both outlive the core.
    CaptureCore(const KeyMap &keymap, PadInput &pad);

    bool capturing() const { return m_capturing; }
    bool recording() const { return m_recording; }
    // Switching off lets go of everything the keyboard holds; switching on does nothing else.
    void setCapturing(bool capturing);
    // While the key-map editor waits for a key, capture steps aside and lets every key through.
    void setRecording(bool recording);

    // A backend's event; true when it is to be swallowed. Modifier keys are never swallowed.
    bool handle(const KeyEvent &event);
    // A key down, repeat or up of a key that is not a modifier; true when it is to be swallowed.
    bool key(
        quint16 keyCode, bool down, bool repeating, quint64 flags, KeyEvent::Routed routed = KeyEvent::Routed::unknown);
    // A modifier key changed; its own flag in flags tells whether it went down.
    void modifier(quint16 keyCode, quint64 flags);

    // Empties the held keys and lets go of everything the keyboard holds in the pad.
    void reset();
    // Forgets held keys once the bindings were saved anew: a held key's release would otherwise
    // let go of its new action and leave the old one down.
    void syncRevision();

    const QVarLengthArray<quint16, 16> &held() const { return m_held; }

private:
    void apply(PadAction action);
    void updateSticks();
    bool insertHeld(quint16 keyCode);
    bool removeHeld(quint16 keyCode);

    const KeyMap &m_keymap;
    PadInput &m_pad;
    bool m_capturing = false;
    bool m_recording = false;
    // Keys that went down mapped while capturing and have not come up; few at a time, so a
    // small array beats a set.
    QVarLengthArray<quint16, 16> m_held;
    // The key-map revision m_held belongs to.
    qint64 m_heldRevision = 0;
};

} // namespace tovrin
