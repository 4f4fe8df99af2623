#include "ModifierTracker.h"

#include "KeyNames.h"

#include <algorithm>

namespace tovrin {

std::optional<KeyEvent> ModifierTracker::track(quint16 keyCode, KeyEvent::Kind kind)
{
    const auto flag = KeyNames::modifierFlag(keyCode);
    if (!flag)
        return KeyEvent {keyCode, kind, flags()};
    if (kind == KeyEvent::Kind::repeat)
        return std::nullopt;

    if (*flag == EventFlags::capsLock) {
        if (kind == KeyEvent::Kind::up)
            return std::nullopt;
        m_capsLock = !m_capsLock;
        return KeyEvent {keyCode, kind, flags()};
    }

    const auto it = std::find(m_down.begin(), m_down.end(), keyCode);
    if (kind == KeyEvent::Kind::down && it == m_down.end())
        m_down.append(keyCode);
    else if (kind == KeyEvent::Kind::up && it != m_down.end())
        m_down.erase(it);
    // Left Shift coming up while Right Shift stays down must read as "up": the flag of a key's own
    // event follows that key alone, or a binding on one of the pair would never be let go.
    quint64 reported = m_capsLock ? EventFlags::capsLock : 0;
    for (quint16 other : m_down) {
        const quint64 otherFlag = *KeyNames::modifierFlag(other);
        if (otherFlag != *flag)
            reported |= otherFlag;
    }
    if (kind == KeyEvent::Kind::down)
        reported |= *flag;
    return KeyEvent {keyCode, kind, reported};
}

quint64 ModifierTracker::flags() const
{
    quint64 result = m_capsLock ? EventFlags::capsLock : 0;
    for (quint16 key : m_down)
        result |= *KeyNames::modifierFlag(key);
    return result;
}

void ModifierTracker::reset()
{
    m_down.clear();
}

} // namespace tovrin
