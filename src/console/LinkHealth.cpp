#include "LinkHealth.h"

#include "ConsoleFront.h"

namespace tovrin {

using namespace std::chrono;

LinkHealth::LinkHealth(milliseconds heartbeat, QObject *parent) : QObject(parent), m_heartbeat(heartbeat)
{
    m_tick.setInterval(1s);
    connect(&m_tick, &QTimer::timeout, this, [this] { tick(Clock::now()); });
}

void LinkHealth::attach(ConsoleFront &console)
{
    connect(&console, &ConsoleFront::heartbeatAnswered, this,
        [this](microseconds roundTrip) { answered(roundTrip, Clock::now()); });
    connect(&console, &ConsoleFront::statusChanged, this, [this, &console] {
        const bool connected = console.status().kind() == ConsoleStatus::Kind::connected;
        if (connected == m_connected)
            return;
        m_connected = connected;
        restart(Clock::now());
        // Ticks only while there is a console to be silent.
        if (connected)
            m_tick.start();
        else
            m_tick.stop();
    });
}

LinkHealth::Band LinkHealth::bandOf(microseconds roundTrip)
{
    if (roundTrip < fastBelow)
        return Fast;
    return roundTrip < fairBelow ? Fair : Slow;
}

void LinkHealth::answered(microseconds roundTrip, Clock::time_point now)
{
    m_lastAnswer = now;
    // Under a millisecond still shows as one: "0 ms" reads like no answer.
    const int ms = std::max(1, int(duration_cast<milliseconds>(roundTrip + 500us).count()));
    const Band band = bandOf(roundTrip);
    if (ms != m_roundTripMs || band != m_band) {
        m_roundTripMs = ms;
        m_band = band;
        Q_EMIT roundTripChanged();
    }
    setSilent(0);
    m_samples.emplace_back(now, ms);
    tick(now);
    publishHistory();
}

void LinkHealth::tick(Clock::time_point now)
{
    bool dropped = false;
    while (!m_samples.empty() && now - m_samples.front().first > historySpan) {
        m_samples.pop_front();
        dropped = true;
    }
    if (dropped)
        publishHistory();
    if (m_roundTripMs < 0)
        return;
    const auto silent = now - m_lastAnswer;
    setSilent(silent > m_heartbeat ? int(duration_cast<seconds>(silent).count()) : 0);
}

void LinkHealth::restart(Clock::time_point now)
{
    m_lastAnswer = now;
    if (m_roundTripMs != -1) {
        m_roundTripMs = -1;
        m_band = Fast;
        Q_EMIT roundTripChanged();
    }
    setSilent(0);
}

void LinkHealth::setSilent(int seconds)
{
    if (seconds == m_silentSeconds)
        return;
    m_silentSeconds = seconds;
    Q_EMIT silentSecondsChanged();
}

void LinkHealth::publishHistory()
{
    QList<int> history;
    history.reserve(qsizetype(m_samples.size()));
    for (const auto &sample : m_samples)
        history << sample.second;
    if (history == m_history)
        return;
    m_history = std::move(history);
    Q_EMIT historyChanged();
}

} // namespace tovrin
