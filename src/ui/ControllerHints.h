#pragma once

#include "keyboard/KeyLayout.h"
#include "keyboard/KeyMap.h"
#include "model/PadAction.h"
#include "model/StickSide.h"

#include <QList>
#include <QString>

namespace tovrin {

// The small grey texts under the controls of the controller drawing: which keys play them.
class ControllerHints
{
public:
    ControllerHints() = delete;

    // The keys bound to the action, ascending, by name, joined with "/"; empty when none is bound.
    static QString action(const KeyMap &keymap, PadAction action, const KeyLayout &layout);
    static QString action(const KeyMap &keymap, PadAction action)
    {
        return ControllerHints::action(keymap, action, KeyLayout::current());
    }

    // The four directions' hints in the order up, down, left, right, joined with a space. Unbound
    // directions keep their place, so "W S  " means only up and down are bound; nothing at all
    // bound gives the empty text.
    static QString stick(const KeyMap &keymap, StickSide side, const KeyLayout &layout);
    static QString stick(const KeyMap &keymap, StickSide side)
    {
        return ControllerHints::stick(keymap, side, KeyLayout::current());
    }

    static QString names(const QList<quint16> &keys, const KeyLayout &layout);
};

} // namespace tovrin
