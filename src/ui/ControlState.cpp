#include "ControlState.h"

namespace tovrin {

void ControlState::setPad(PadState *pad)
{
    if (m_pad == pad)
        return;
    if (m_pad)
        disconnect(m_pad, nullptr, this, nullptr);
    m_pad = pad;
    if (m_pad)
        followPad(*m_pad);
    refreshState();
    Q_EMIT padChanged();
}

void ControlState::setKeymap(KeyMap *keymap)
{
    if (m_keymap == keymap)
        return;
    if (m_keymap)
        disconnect(m_keymap, nullptr, this, nullptr);
    m_keymap = keymap;
    if (m_keymap) {
        connect(m_keymap, &KeyMap::bindingsChanged, this, &ControlState::refreshHint);
        connect(m_keymap, &KeyMap::namesChanged, this, &ControlState::refreshHint);
    }
    refreshHint();
    Q_EMIT keymapChanged();
}

void ControlState::refreshHint()
{
    QString hint = m_keymap ? hintFor(*m_keymap) : QString();
    if (hint == m_hint)
        return;
    m_hint = std::move(hint);
    Q_EMIT hintChanged();
}

} // namespace tovrin
