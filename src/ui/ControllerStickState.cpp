#include "ControllerStickState.h"

#include "ControllerHints.h"

#include <QQmlInfo>

namespace tovrin {

ControllerStickState::ControllerStickState(QObject *parent) : QObject(parent)
{ }

void ControllerStickState::setPad(PadState *pad)
{
    if (m_pad == pad)
        return;
    if (m_pad)
        disconnect(m_pad, nullptr, this, nullptr);
    m_pad = pad;
    if (m_pad) {
        connect(m_pad, &PadState::sticksChanged, this, &ControllerStickState::refreshState);
        // The click button lights the knob too.
        connect(m_pad, &PadState::pressedChanged, this, &ControllerStickState::refreshState);
    }
    refreshState();
    Q_EMIT padChanged();
}

void ControllerStickState::setKeymap(KeyMap *keymap)
{
    if (m_keymap == keymap)
        return;
    if (m_keymap)
        disconnect(m_keymap, nullptr, this, nullptr);
    m_keymap = keymap;
    if (m_keymap)
        connect(m_keymap, &KeyMap::bindingsChanged, this, &ControllerStickState::refreshHint);
    refreshHint();
    Q_EMIT keymapChanged();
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

void ControllerStickState::refreshHint()
{
    QString hint = m_keymap && m_side ? ControllerHints::stick(*m_keymap, *m_side) : QString();
    if (hint == m_hint)
        return;
    m_hint = std::move(hint);
    Q_EMIT hintChanged();
}

} // namespace tovrin
