#pragma once

#include "ScreenSource.h"
#include "model/PadRest.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

namespace tovrin {

class MacroPlayer;
class SysBotBase;

// How long input must have rested before a screenshot, and the least "as fast as safe" leaves the
// console between two; tests shorten them.
struct ScreenWatchTiming
{
    std::chrono::milliseconds quiet {1000};
    std::chrono::milliseconds fastestGap {250};
};

// The console's screen, as "pixelPeek" shows it: a JPEG of whatever is on the TV, HOME menu
// included. The console sends nothing else while it sends one (up to 1 MiB of hex, about a second
// over Wi-Fi), so a screenshot is asked only while linked, with no input held, none changed for a
// second and no macro playing: input always goes first, and a screenshot wanted during play waits.
// Lives on the session's thread.
class ScreenWatch : public ScreenSource
{
    Q_OBJECT

public:
    using Timing = ScreenWatchTiming;
    // The larger of the two builds' caps.
    static constexpr qsizetype maxJpegBytes = 524'288;

    // All three outlive this object and live on its thread.
    ScreenWatch(SysBotBase &console, const PadRest &rest, const MacroPlayer &macros, Timing timing = {},
        QObject *parent = nullptr);

    const std::optional<Frame> &frame() const override { return m_frame; }
    bool waiting() const override { return m_waiting; }
    Refresh refresh() const override { return m_refresh; }
    void setRefresh(Refresh refresh) override;
    void setWatching(Viewer viewer, bool watching) override;
    void refreshNow() override;

    // From one screenshot's end to the next one's start. As fast as safe leaves the console at
    // least as long as the last one took, so that it spends at most half its time on them: input
    // that comes back after a rest finds it sending one at most half the time.
    static std::optional<std::chrono::milliseconds> interval(
        Refresh refresh, const Timing &timing, std::chrono::milliseconds lastTook);
    // Whether these bytes are a whole JPEG: its start marker first and its end marker last.
    static bool wholeJpeg(const QByteArray &bytes);

private:
    using Clock = PadRest::Clock;

    // When the next screenshot is due, if one is.
    std::optional<Clock::time_point> due(Clock::time_point now) const;
    void schedule();
    void onTimer();
    void ask();
    void setFrame(const std::optional<Frame> &frame);
    void updateWaiting();

    SysBotBase &m_console;
    const PadRest &m_rest;
    const MacroPlayer &m_macros;
    const Timing m_timing;
    QTimer m_timer;
    Refresh m_refresh = Refresh::every5s;
    // Viewer bits.
    quint8 m_viewers = 0;
    bool m_asked = false;
    bool m_asking = false;
    bool m_waiting = false;
    // When the last screenshot came or failed; none yet on this link. How long it took.
    std::optional<Clock::time_point> m_lastShot;
    std::chrono::milliseconds m_lastTook {};
    quint64 m_serial = 0;
    std::optional<Frame> m_frame;
};

} // namespace tovrin
