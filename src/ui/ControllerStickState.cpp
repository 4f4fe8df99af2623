#include "ControllerStickState.h"

#include "ControllerHints.h"

#include <QQmlInfo>

namespace tovrin {

ControllerStickState::ControllerStickState(QObject *parent) : ControlState(parent)
{ }

void ControllerStickState::followPad(PadState &pad)
{
    connect(&pad, &PadState::sticksChanged, this, &ControllerStickState::refreshState);
    // The click button lights the knob too.
    connect(&pad, &PadState::pressedChanged, this, &ControllerStickState::refreshState);
}

QString ControllerStickState::sideName() const
{
    return m_side ? QString(rawValue(*m_side)) : QString();
}

void ControllerStickState::setSideName(const QString &name)
{
    const std::optional<StickSide> side = stickSideFromRawValue(name);
    if (!side)
        qmlWarning(this) << "no stick is called" << name;
    if (side == m_side)
        return;
    m_side = side;
    refreshState();
    refreshHint();
    Q_EMIT sideChanged();
}

void ControllerStickState::refreshState()
{
    StickPoint point;
    bool clicked = false;
    if (m_pad && m_side) {
        point = m_pad->stick(*m_side);
        clicked = m_pad->pressed().contains(*m_side == StickSide::left ? PadButton::lstick : PadButton::rstick);
    }
    const bool active = clicked || !point.isCentred();
    if (point != m_point) {
        m_point = point;
        Q_EMIT pointChanged();
    }
    if (active != m_active) {
        m_active = active;
        Q_EMIT activeChanged();
    }
}

QString ControllerStickState::hintFor(const KeyMap &keymap) const
{
    return m_side ? ControllerHints::stick(keymap, *m_side) : QString();
}

} // namespace tovrin
