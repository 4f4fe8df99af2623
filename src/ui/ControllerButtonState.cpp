#include "ControllerButtonState.h"

#include "ControllerHints.h"

#include <QQmlInfo>

namespace tovrin {

ControllerButtonState::ControllerButtonState(QObject *parent) : ControlState(parent)
{ }

void ControllerButtonState::followPad(PadState &pad)
{
    connect(&pad, &PadState::pressedChanged, this, &ControllerButtonState::refreshState);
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
    refreshState();
    refreshHint();
    Q_EMIT buttonChanged();
}

QString ControllerButtonState::label() const
{
    return m_button ? tovrin::label(*m_button) : QString();
}

void ControllerButtonState::refreshState()
{
    const bool pressed = m_pad && m_button && m_pad->pressed().contains(*m_button);
    if (pressed == m_pressed)
        return;
    m_pressed = pressed;
    Q_EMIT pressedChanged();
}

QString ControllerButtonState::hintFor(const KeyMap &keymap) const
{
    return m_button ? ControllerHints::action(keymap, PadAction::button(*m_button)) : QString();
}

} // namespace tovrin
