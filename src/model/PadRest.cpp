#include "PadRest.h"

#include "PadState.h"

#include <algorithm>

namespace tovrin {

PadRest::PadRest(PadState &pad, QObject *parent) : QObject(parent), m_pad(pad)
{
    const auto touched = [this] { m_lastChange = Clock::now(); };
    connect(&m_pad, &PadState::pressedChanged, this, touched);
    connect(&m_pad, &PadState::sticksChanged, this, touched);
}

bool PadRest::held() const
{
    const PadSticks sticks = m_pad.sticks();
    return !m_pad.pressed().isEmpty() || !sticks.left.isCentred() || !sticks.right.isCentred();
}

bool PadRest::rested(Clock::time_point now, std::chrono::milliseconds quiet) const
{
    return !held() && now - m_lastChange >= quiet;
}

PadRest::Clock::time_point PadRest::restsAt(Clock::time_point now, std::chrono::milliseconds quiet) const
{
    return held() ? now + quiet : std::max(now, m_lastChange + quiet);
}

} // namespace tovrin
