#pragma once

#include <QObject>

#include <chrono>

namespace tovrin {

class PadState;

// Whether the pad rests: nothing held and nothing changed for a while. The console's queries that
// cost it time (a game's name, a screenshot) wait for it, so input always goes first. A time stamp
// per change and nothing more: the watches look at it when their timers fire. Lives on the pad's
// thread; the pad outlives it.
class PadRest : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    explicit PadRest(PadState &pad, QObject *parent = nullptr);

    // A button held or a stick off centre.
    bool held() const;
    // Nothing held, and nothing changed for quiet.
    bool rested(Clock::time_point now, std::chrono::milliseconds quiet) const;
    // The earliest the pad may have rested for quiet: when that much has passed since the last
    // change; with input held, quiet from now, when it may have been let go.
    Clock::time_point restsAt(Clock::time_point now, std::chrono::milliseconds quiet) const;

private:
    PadState &m_pad;
    Clock::time_point m_lastChange {};
};

} // namespace tovrin
