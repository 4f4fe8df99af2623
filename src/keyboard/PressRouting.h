#pragma once

#include "KeyEvent.h"

#include <QVarLengthArray>

#include <algorithm>
#include <utility>

namespace tovrin {

// A key's repeats and release go where its press went: swallowing the release of a press that
// reached an application leaves the key stuck there, and letting through the release of a
// swallowed press hands it an unpaired release. Backends that swallow per event keep one.
class PressRouting
{
public:
    // The answer to obey for event, given the capture's own answer for it.
    bool route(const KeyEvent &event, bool answer)
    {
        const auto it
            = std::find_if(m_presses.begin(), m_presses.end(), [&](const auto &p) { return p.first == event.keyCode; });
        switch (event.kind) {
        case KeyEvent::Kind::down:
            if (it != m_presses.end())
                it->second = answer;
            else
                m_presses.append({event.keyCode, answer});
            return answer;
        case KeyEvent::Kind::repeat:
            // A press we never saw went to someone else.
            return it != m_presses.end() && it->second;
        case KeyEvent::Kind::up:
            if (it == m_presses.end())
                return false;
            answer = it->second;
            m_presses.erase(it);
            return answer;
        }
        return answer;
    }

    // Forget every press (the keys came up where we could not see them).
    void reset() { m_presses.clear(); }

private:
    QVarLengthArray<std::pair<quint16, bool>, 16> m_presses;
};

} // namespace tovrin
