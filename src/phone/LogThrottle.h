#pragma once

#include <QtGlobal>

#include <optional>
#include <utility>

namespace tovrin {

// One kind of log line, let through at most once a period; the ones held back are counted and
// reported together, so that a client retrying in a loop cannot flood the log. Times are a
// monotonic clock's nanoseconds, passed in so the rule is tested without waiting.
class LogThrottle
{
public:
    explicit LogThrottle(qint64 periodNs) : m_periodNs(periodNs) { }

    // Nothing: hold this line back. Otherwise log it now, with the count held back before it.
    std::optional<qint64> take(qint64 nowNs)
    {
        if (m_started && nowNs - m_startNs < m_periodNs) {
            ++m_held;
            return std::nullopt;
        }
        startPeriod(nowNs);
        return std::exchange(m_held, 0);
    }

    // The count held back, once the period that held them back is over; a report is a line of
    // its own and starts a new period. 0 while there is nothing to report yet.
    qint64 report(qint64 nowNs)
    {
        if (m_held == 0 || nowNs - m_startNs < m_periodNs)
            return 0;
        startPeriod(nowNs);
        return std::exchange(m_held, 0);
    }

    // When report() will have a count; nothing while none is held back.
    std::optional<qint64> reportAt() const
    {
        return m_held > 0 ? std::optional<qint64>(m_startNs + m_periodNs) : std::nullopt;
    }

private:
    void startPeriod(qint64 nowNs)
    {
        m_started = true;
        m_startNs = nowNs;
    }

    qint64 m_periodNs;
    qint64 m_startNs = 0;
    qint64 m_held = 0;
    bool m_started = false;
};

} // namespace tovrin
