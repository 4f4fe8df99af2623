#pragma once

#include "ConsoleStatus.h"

#include <QList>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>

namespace tovrin {

class ConsoleFront;

// How the link to the console is doing, from its heartbeat: the last round trip in the usual
// three bands, how long the console has been silent once that is longer than a heartbeat, and the
// round trips of the last minute. The rule takes its times from its callers (answered, tick), so
// tests give them; attached to a session it follows its heartbeat and a one-second tick.
class LinkHealth : public QObject
{
    Q_OBJECT
    // The last heartbeat's round trip in milliseconds; -1 before one on this connection.
    Q_PROPERTY(int roundTripMs READ roundTripMs NOTIFY roundTripChanged)
    Q_PROPERTY(Band band READ band NOTIFY roundTripChanged)
    // Whole seconds since the console last answered, once that is longer than a heartbeat; 0 before.
    Q_PROPERTY(int silentSeconds READ silentSeconds NOTIFY silentSecondsChanged)
    // The round trips of the last minute in milliseconds, oldest first.
    Q_PROPERTY(QList<int> history READ history NOTIFY historyChanged)

public:
    using Clock = std::chrono::steady_clock;

    // Read from QML by value (Theme), hence capitalised.
    enum Band { Fast, Fair, Slow };
    Q_ENUM(Band)

    static constexpr std::chrono::milliseconds fastBelow {10};
    static constexpr std::chrono::milliseconds fairBelow {50};
    static constexpr std::chrono::seconds historySpan {60};

    // Follows nothing until attach(); heartbeat is the session's interval.
    explicit LinkHealth(std::chrono::milliseconds heartbeat, QObject *parent = nullptr);
    // Follows console's heartbeat and status; console outlives this object.
    void attach(ConsoleFront &console);

    static Band bandOf(std::chrono::microseconds roundTrip);

    int roundTripMs() const { return m_roundTripMs; }
    Band band() const { return m_band; }
    int silentSeconds() const { return m_silentSeconds; }
    const QList<int> &history() const { return m_history; }

    // A heartbeat came back after roundTrip, at now.
    void answered(std::chrono::microseconds roundTrip, Clock::time_point now);
    // The time is now: silence grows, old round trips leave the history.
    void tick(Clock::time_point now);
    // A new connection, or none: no round trip and no silence until its first answer; the
    // history stays, gaps and all.
    void restart(Clock::time_point now);

Q_SIGNALS:
    void roundTripChanged();
    void silentSecondsChanged();
    void historyChanged();

private:
    void setSilent(int seconds);
    void publishHistory();

    std::chrono::milliseconds m_heartbeat;
    int m_roundTripMs = -1;
    Band m_band = Fast;
    int m_silentSeconds = 0;
    bool m_connected = false;
    Clock::time_point m_lastAnswer {};
    std::deque<std::pair<Clock::time_point, int>> m_samples;
    QList<int> m_history;
    QTimer m_tick;
};

} // namespace tovrin
