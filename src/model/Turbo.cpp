#include "Turbo.h"

#include "PadState.h"

#include <algorithm>

namespace tovrin {

using namespace std::chrono;

Turbo::Turbo(PadState &pad, QObject *parent) : QObject(parent), m_pad(pad)
{
    m_timer.setSingleShot(true);
    // A coarse timer may fire 5 % late, which at 30 presses a second is a missed half period.
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, &Turbo::tick);
    // A hard reset drops the turbo twins' holds with every other; their series end with them.
    connect(&m_pad, &PadState::everythingReleased, this, [this] {
        m_series.clear();
        m_timer.stop();
    });
    m_pad.setTurbo(this);
}

Turbo::~Turbo()
{
    m_pad.setTurbo(nullptr);
}

nanoseconds Turbo::period(int rate)
{
    return nanoseconds(seconds(1)) / std::clamp(rate, minRate, maxRate);
}

void Turbo::hold(PadButton button, const InputSource &source, int rate)
{
    const InputSource holder = source.holder();
    for (Series &series : m_series) {
        if (series.button == button && series.source == holder) {
            series.period = period(rate);
            return;
        }
    }
    m_series.push_back({button, holder, period(rate), Clock::now()});
    m_pad.press(button, holder.turbo());
    schedule();
}

void Turbo::letGo(PadButton button, const InputSource &source)
{
    const InputSource holder = source.holder();
    for (std::size_t i = 0; i < m_series.size(); ++i) {
        if (m_series[i].button == button && m_series[i].source == holder) {
            end(i);
            schedule();
            return;
        }
    }
}

void Turbo::letGoAll(const InputSource &source)
{
    const InputSource holder = source.holder();
    for (std::size_t i = m_series.size(); i-- > 0;) {
        if (m_series[i].source == holder)
            end(i);
    }
    schedule();
}

void Turbo::end(std::size_t index)
{
    const Series series = m_series[index];
    m_series.erase(m_series.begin() + static_cast<std::ptrdiff_t>(index));
    if (series.down)
        m_pad.release(series.button, series.source.turbo());
}

void Turbo::tick()
{
    const Clock::time_point now = Clock::now();
    // Indexes, not iterators: a press or release reaches the pad, whose listeners may hold or let
    // go another series.
    for (std::size_t i = 0; i < m_series.size(); ++i) {
        Series &series = m_series[i];
        if (series.next() > now)
            continue;
        // A stall longer than a period (a suspended machine) skips what it missed instead of
        // making up for it with a burst.
        const qint64 due = (now - series.start) * 2 / series.period;
        series.halves = std::max(series.halves + 1, due);
        const bool down = series.halves % 2 == 0;
        if (down == series.down)
            continue;
        series.down = down;
        const PadButton button = series.button;
        const InputSource twin = series.source.turbo();
        if (down)
            m_pad.press(button, twin);
        else
            m_pad.release(button, twin);
    }
    schedule();
}

void Turbo::schedule()
{
    if (m_series.empty()) {
        m_timer.stop();
        return;
    }
    Clock::time_point next = Clock::time_point::max();
    for (const Series &series : m_series)
        next = std::min(next, series.next());
    // Qt's timers count whole milliseconds; rounding up never fires early, and the schedule
    // takes the lateness back on the next half period.
    const auto wait = ceil<milliseconds>(next - Clock::now());
    m_timer.start(std::max(wait, milliseconds(0)));
}

} // namespace tovrin
