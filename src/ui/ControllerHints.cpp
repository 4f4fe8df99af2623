#include "ControllerHints.h"

#include "keyboard/KeyNames.h"
#include "model/StickDirection.h"

#include <QStringList>

namespace tovrin {

using namespace Qt::StringLiterals;

QString ControllerHints::names(const QList<quint16> &keys, const KeyLayout &layout)
{
    QStringList parts;
    parts.reserve(keys.size());
    for (quint16 key : keys)
        parts.append(KeyNames::name(key, layout));
    return parts.join(u'/');
}

QString ControllerHints::action(const KeyMap &keymap, PadAction action, const KeyLayout &layout)
{
    return names(keymap.keys(action), layout);
}

QString ControllerHints::stick(const KeyMap &keymap, StickSide side, const KeyLayout &layout)
{
    QStringList parts;
    bool anyBound = false;
    for (StickDirection direction : allStickDirections) {
        parts.append(ControllerHints::action(keymap, PadAction::stick(side, direction), layout));
        anyBound = anyBound || !parts.constLast().isEmpty();
    }
    return anyBound ? parts.join(u' ') : QString();
}

} // namespace tovrin
