#pragma once

#include "model/PadRest.h"

#include <QByteArray>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <optional>

namespace tovrin {

class MacroPlayer;
class PadState;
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
class ScreenWatch : public QObject
{
    Q_OBJECT

public:
    // In the order the panel offers them.
    enum class Refresh : quint8 { off, every5s, every2s, fastest };
    Q_ENUM(Refresh)
    // Who looks at the screen: automatic refresh runs while anyone does.
    enum class Viewer : quint8 { window = 1, phones = 2 };

    struct Frame
    {
        // Counts the frames since the watch began: each screenshot is a new one, however alike.
        // First, so that comparing two frames seldom looks at their bytes.
        quint64 serial = 0;
        // When it came, in milliseconds since the epoch.
        qint64 takenAt = 0;
        QByteArray jpeg;

        friend bool operator==(const Frame &, const Frame &) = default;
    };

    using Timing = ScreenWatchTiming;
    // The larger of the two builds' caps.
    static constexpr qsizetype maxJpegBytes = 524'288;

    // All three outlive this object and live on its thread.
    ScreenWatch(
        SysBotBase &console, PadState &pad, const MacroPlayer &macros, Timing timing = {}, QObject *parent = nullptr);

    // Nothing until the first screenshot of this link, and again once unlinked.
    const std::optional<Frame> &frame() const { return m_frame; }
    // A screenshot is due, or on its way.
    bool waiting() const { return m_waiting; }

    Refresh refresh() const { return m_refresh; }
    void setRefresh(Refresh refresh);
    void setWatching(Viewer viewer, bool watching);
    // One screenshot as soon as input lets it, whatever the rate.
    void refreshNow();

    // From one screenshot's end to the next one's start. As fast as safe leaves the console at
    // least as long as the last one took, so that it spends at most half its time on them: input
    // that comes back after a rest finds it sending one at most half the time.
    static std::optional<std::chrono::milliseconds> interval(
        Refresh refresh, const Timing &timing, std::chrono::milliseconds lastTook);
    // Whether these bytes are a whole JPEG: its start marker first and its end marker last.
    static bool wholeJpeg(const QByteArray &bytes);

Q_SIGNALS:
    void frameChanged();
    void waitingChanged();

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
    PadRest m_rest;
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
