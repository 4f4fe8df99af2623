#include "ControllerButtonState.h"

#include "ControllerHints.h"

#include <QQmlInfo>

namespace tovrin {

ControllerButtonState::ControllerButtonState(QObject *parent) : QObject(parent)
{ }

void ControllerButtonState::setPad(PadState *pad)
{
    if (m_pad == pad)
        return;
    if (m_pad)
        disconnect(m_pad, nullptr, this, nullptr);
    m_pad = pad;
    if (m_pad)
        connect(m_pad, &PadState::pressedChanged, this, &ControllerButtonState::refreshPressed);
    refreshPressed();
    Q_EMIT padChanged();
}

void ControllerButtonState::setKeymap(KeyMap *keymap)
{
    if (m_keymap == keymap)
        return;
    if (m_keymap)
        disconnect(m_keymap, nullptr, this, nullptr);
    m_keymap = keymap;
    if (m_keymap)
        connect(m_keymap, &KeyMap::bindingsChanged, this, &ControllerButtonState::refreshHint);
    refreshHint();
    Q_EMIT keymapChanged();
}

QString ControllerButtonState::buttonName() const
{
    return m_button ? QString(rawValue(*m_button)) : QString();
}

void ControllerButtonState::setButtonName(const QString &name)
{
    const std::optional<PadButton> button = padButtonFromRawValue(name);
    if (!button)
        qmlWarning(this) << "no controller button is called" << name;
    if (button == m_button)
        return;
    m_button = button;
    refreshPressed();
    refreshHint();
    Q_EMIT buttonChanged();
}

QString ControllerButtonState::label() const
{
    return m_button ? tovrin::label(*m_button) : QString();
}

void ControllerButtonState::refreshPressed()
{
    const bool pressed = m_pad && m_button && m_pad->pressed().contains(*m_button);
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    Q_EMIT pressedChanged();
}

void ControllerButtonState::refreshHint()
{
    QString hint = m_keymap && m_button ? ControllerHints::action(*m_keymap, PadAction::button(*m_button)) : QString();
    if (hint == m_hint)
        return;
    m_hint = std::move(hint);
    Q_EMIT hintChanged();
}

} // namespace tovrin
