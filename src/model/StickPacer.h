#pragma once

#include "InputSource.h"
#include "StickPoint.h"

#include <QVarLengthArray>

#include <algorithm>
#include <chrono>
#include <optional>
#include <utility>

namespace tovrin {

// Paces one stick's moves for a source that can move it faster than lines should go out: a move
// goes out at once when its gate lets it, otherwise it waits as its source's newest, and what
// waits goes out together as soon as the gate lets it. The stick always ends where its sources
// left it. Times are a monotonic clock's nanoseconds, passed in, so the rule is tested without
// waiting.
//
// The gate decides the pace: a phone's message budget (MessageBudget), or a line at most every
// interval for a stick several controllers may move at once (LineInterval). A gate has
// take(now), which spends a turn if one is left, and wait(now), the nanoseconds until take()
// succeeds.
template<typename Gate> class StickPacer
{
public:
    using Pushes = QVarLengthArray<std::pair<InputSource, StickPoint>, 4>;

    explicit StickPacer(Gate &gate) : m_gate(gate) { }

    // A source moves the stick. Returns what goes out now (this move with any that waited), or
    // nothing: the move waits.
    Pushes move(const InputSource &source, StickPoint point, qint64 nowNs)
    {
        keep(source, point);
        if (!m_gate.take(nowNs))
            return {};
        return std::exchange(m_waiting, {});
    }

    // What waited, once the gate lets it go; nothing before, or when nothing waits.
    Pushes release(qint64 nowNs)
    {
        if (m_waiting.isEmpty() || !m_gate.take(nowNs))
            return {};
        return std::exchange(m_waiting, {});
    }

    bool waiting() const { return !m_waiting.isEmpty(); }
    // Nanoseconds until release() hands out what waits.
    qint64 due(qint64 nowNs) { return m_gate.wait(nowNs); }

    // Nothing that waits goes out any more.
    void clear() { m_waiting.clear(); }

    // The source is gone: what it left waiting goes with it.
    void forget(const InputSource &source)
    {
        m_waiting.removeIf([&](const auto &push) { return push.first == source; });
    }

private:
    void keep(const InputSource &source, StickPoint point)
    {
        const auto it
            = std::find_if(m_waiting.begin(), m_waiting.end(), [&](const auto &push) { return push.first == source; });
        if (it != m_waiting.end())
            it->second = point;
        else
            m_waiting.append({source, point});
    }

    Gate &m_gate;
    Pushes m_waiting;
};

// A gate that lets one line through per interval: a move after a quiet spell goes out at once,
// later ones wait for the end of the window it opened.
class LineInterval
{
public:
    explicit LineInterval(std::chrono::nanoseconds interval) : m_interval(interval.count()) { }

    bool take(qint64 nowNs)
    {
        if (m_last && nowNs - *m_last < m_interval)
            return false;
        m_last = nowNs;
        return true;
    }

    qint64 wait(qint64 nowNs) const { return m_last ? std::max<qint64>(0, *m_last + m_interval - nowNs) : 0; }

    // The line that take() let through left at nowNs: its window runs from then, so that no two
    // lines are ever closer than the interval, however long the first took to write.
    void sent(qint64 nowNs) { m_last = nowNs; }

private:
    qint64 m_interval;
    std::optional<qint64> m_last;
};

} // namespace tovrin
