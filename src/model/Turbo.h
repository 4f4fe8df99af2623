#pragma once

#include "InputSource.h"
#include "PadButton.h"
#include "PadTurbo.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <vector>

namespace tovrin {

class PadState;

// Turbo series on the pad: each hold presses its button under the holder's turbo twin at once,
// releases it half a period later and presses it again a period after the start, on a schedule
// kept from the first press so that timer lateness never adds up. One timer serves every series.
// Lives on the pad's thread and hands itself to the pad; the pad outlives it.
class Turbo : public QObject, public PadTurbo
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    explicit Turbo(PadState &pad, QObject *parent = nullptr);
    ~Turbo() override;

    // A second hold of the same button by the same source keeps the series and takes the new rate.
    void hold(PadButton button, const InputSource &source, int rate) override;
    void letGo(PadButton button, const InputSource &source) override;
    void letGoAll(const InputSource &source) override;

    // Series running now.
    int running() const { return static_cast<int>(m_series.size()); }
    // The period of a rate, clamped to the allowed rates.
    static std::chrono::nanoseconds period(int rate);

private:
    struct Series
    {
        PadButton button;
        InputSource source;
        std::chrono::nanoseconds period;
        Clock::time_point start;
        // Half periods done: even ones end with a press, odd ones with a release.
        qint64 halves = 0;
        bool down = true;
        Clock::time_point next() const { return start + period * (halves + 1) / 2; }
    };

    void tick();
    void schedule();
    // Ends a series, its button released; the pad hears it.
    void end(std::size_t index);

    PadState &m_pad;
    std::vector<Series> m_series;
    QTimer m_timer;
};

} // namespace tovrin
