#include "StickCoalescer.h"

#include <algorithm>

namespace tovrin {

namespace {

bool isStick(const GamepadEvent &event)
{
    return event.type == GamepadEvent::Type::stick;
}

} // namespace

std::vector<GamepadEvent> StickCoalescer::take(std::vector<GamepadEvent> &&batch, Clock::time_point now)
{
    if (batch.empty())
        return {};
    const bool onlySticks = std::all_of(batch.begin(), batch.end(), isStick);
    if (!onlySticks || !m_lastStick || now - *m_lastStick >= m_window)
        return send(std::move(batch), now);
    for (GamepadEvent &move : batch) {
        const auto same = std::find_if(m_waiting.begin(), m_waiting.end(),
            [&](const GamepadEvent &waiting) { return waiting.id == move.id && waiting.side == move.side; });
        if (same != m_waiting.end())
            *same = std::move(move);
        else
            m_waiting.push_back(std::move(move));
    }
    return {};
}

std::vector<GamepadEvent> StickCoalescer::release(Clock::time_point now)
{
    if (m_waiting.empty() || now < *due())
        return {};
    return send({}, now);
}

std::optional<StickCoalescer::Clock::time_point> StickCoalescer::due() const
{
    if (m_waiting.empty())
        return std::nullopt;
    return *m_lastStick + m_window;
}

std::vector<GamepadEvent> StickCoalescer::send(std::vector<GamepadEvent> &&batch, Clock::time_point now)
{
    std::vector<GamepadEvent> out = std::exchange(m_waiting, {});
    out.insert(out.end(), std::make_move_iterator(batch.begin()), std::make_move_iterator(batch.end()));
    if (std::any_of(out.begin(), out.end(), isStick))
        m_lastStick = now;
    return out;
}

} // namespace tovrin
