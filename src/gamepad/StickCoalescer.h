#pragma once

#include "GamepadEvent.h"

#include <chrono>
#include <optional>
#include <vector>

namespace tovrin {

// What the controller thread hands the GUI thread, and when. The console takes at most one stick
// line per window anyway, so a controller streaming its stick at 1 kHz need not wake the GUI
// thread a thousand times a second: stick moves read within the window of the last stick move
// handed over wait, newest per controller and side, until the window ends or anything else goes.
// Everything else (buttons, controllers coming and going) goes at once, after what waited, so the
// order holds. The times are passed in, so the rule is tested without waiting.
class StickCoalescer
{
public:
    using Clock = std::chrono::steady_clock;

    explicit StickCoalescer(Clock::duration window) : m_window(window) { }

    // A batch read at now: what goes now, which may be nothing.
    std::vector<GamepadEvent> take(std::vector<GamepadEvent> &&batch, Clock::time_point now);
    // What waited, once its window has ended; nothing before, or when nothing waits.
    std::vector<GamepadEvent> release(Clock::time_point now);
    // When release() hands out what waits; none while nothing waits.
    std::optional<Clock::time_point> due() const;

private:
    std::vector<GamepadEvent> send(std::vector<GamepadEvent> &&batch, Clock::time_point now);

    Clock::duration m_window;
    std::optional<Clock::time_point> m_lastStick;
    std::vector<GamepadEvent> m_waiting;
};

} // namespace tovrin
