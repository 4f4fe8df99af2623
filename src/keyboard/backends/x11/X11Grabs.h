#pragma once

#include "keyboard/CapturePolicy.h"

#include <QList>
#include <QMap>

#include <array>
#include <bitset>

namespace tovrin {

// Which of the X server's eight modifier bits (Shift, Lock, Control, Mod1 to Mod5) stand for
// which of our flags, found from the keys in the modifier mapping: Super may sit on Mod4 on one
// server and elsewhere on another, and AltGr counts as Alt.
struct X11ModifierBits
{
    quint8 shift = 0;
    quint8 control = 0;
    quint8 option = 0;
    quint8 command = 0;

    // keycodes[i]: the X keycodes of modifier bit i, as XGetModifierMapping lists them.
    static X11ModifierBits fromMapping(const std::array<QList<quint8>, 8> &keycodes);

    friend bool operator==(const X11ModifierBits &, const X11ModifierBits &) = default;
};

// For every X keycode to grab, the set of modifier states (0 to 255) in which its press is taken.
using X11GrabSet = QMap<quint8, std::bitset<256>>;

// The passive grabs that make the X server keep from other clients exactly the first presses
// the policy swallows: the chord in the states that match its modifiers exactly (whatever the
// locks), and while capturing the mapped keys in every state without Super.
X11GrabSet x11Grabs(const CapturePolicy &policy, const X11ModifierBits &bits);

} // namespace tovrin
