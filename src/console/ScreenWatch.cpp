/*
 * Decides when to ask the console for a screenshot and turns good answers into frames. A new
 * refresh rate, viewer, link or macro state leads to schedule(), which arms one single-shot timer
 * for the time due() gives. When it fires, onTimer() checks everything again before ask() sends
 * the query, and the answer's callback schedules the next round. m_asked holds a one-off wish and
 * m_asking marks a query on its way, so two never overlap.
 */
#include "ScreenWatch.h"

#include "ConsoleLog.h"
#include "SysBotBase.h"
#include "model/MacroPlayer.h"

#include <QDateTime>

#include <algorithm>

using namespace std::chrono;

namespace tovrin {

ScreenWatch::ScreenWatch(
    SysBotBase &console, const PadRest &rest, const MacroPlayer &macros, Timing timing, QObject *parent)
    : ScreenSource(parent), m_console(console), m_rest(rest), m_macros(macros), m_timing(timing)
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, &ScreenWatch::onTimer);
    connect(&m_macros, &MacroPlayer::playingChanged, this, &ScreenWatch::schedule);
    connect(&m_console, &SysBotBase::statusChanged, this, [this] {
        if (m_console.status().isConnected())
            return schedule();
        m_timer.stop();
        // Unlinked: the screen is no longer known, and the next link shows its own at once. A
        // connection that drops keeps the last one until the next.
        if (m_console.status().kind() == ConsoleStatus::Kind::idle) {
            m_lastShot.reset();
            // Tearing a connection down answers its open query with nothing, which sets m_asked
            // again in ask()'s callback; the idle status comes after that, so clearing it here
            // keeps the wish from reaching the next link.
            m_asked = false;
            setFrame(std::nullopt);
        }
        updateWaiting();
    });
}

std::optional<milliseconds> ScreenWatch::interval(Refresh refresh, const Timing &timing, milliseconds lastTook)
{
    switch (refresh) {
    case Refresh::off:
        return std::nullopt;
    case Refresh::every5s:
        return seconds(5);
    case Refresh::every2s:
        return seconds(2);
    case Refresh::fastest:
        // With a 250 ms gap, a shot that took 900 ms is followed by 900 ms of pause, one that took
        // 100 ms by 250 ms.
        return std::max(timing.fastestGap, lastTook);
    }
    return std::nullopt;
}

bool ScreenWatch::wholeJpeg(const QByteArray &bytes)
{
    // A JPEG starts with its SOI marker and ends with EOI: one cut short lacks the end.
    return bytes.size() >= 4 && bytes.startsWith("\xff\xd8") && bytes.endsWith("\xff\xd9");
}

void ScreenWatch::setRefresh(Refresh refresh)
{
    if (refresh == m_refresh)
        return;
    m_refresh = refresh;
    schedule();
}

void ScreenWatch::setWatching(Viewer viewer, bool watching)
{
    // Each viewer has its own bit, so one that stops watching leaves the others' screenshots
    // running.
    const quint8 viewers = watching ? m_viewers | quint8(viewer) : m_viewers & ~quint8(viewer);
    if (viewers == m_viewers)
        return;
    m_viewers = viewers;
    schedule();
}

void ScreenWatch::refreshNow()
{
    // Stays set until ask() takes it, so a wish made during play or without a link is kept.
    m_asked = true;
    schedule();
}

std::optional<ScreenWatch::Clock::time_point> ScreenWatch::due(Clock::time_point now) const
{
    // A playing macro is input too, however long it waits between steps; its end is heard.
    if (!m_console.status().isConnected() || m_macros.anyPlaying())
        return std::nullopt;
    const Clock::time_point rested = m_rest.restsAt(now, m_timing.quiet);
    // A one-off wish skips the interval, and needs neither a viewer nor a refresh rate, but still
    // waits for input to rest.
    if (m_asked)
        return rested;
    const std::optional<milliseconds> every = interval(m_refresh, m_timing, m_lastTook);
    if (m_viewers == 0 || !every)
        return std::nullopt;
    // The first of a link at once; the next one the interval after the last came.
    return std::max(rested, m_lastShot ? *m_lastShot + *every : Clock::time_point());
}

void ScreenWatch::schedule()
{
    updateWaiting();
    // The answer's callback calls schedule() itself and picks up whatever changed meanwhile.
    if (m_asking)
        return;
    const Clock::time_point now = Clock::now();
    const std::optional<Clock::time_point> at = due(now);
    if (!at) {
        m_timer.stop();
        return;
    }
    // Rounded up so the timer does not aim short of the due time: 12.3 ms becomes 13. A time
    // already past becomes zero.
    m_timer.start(std::max(milliseconds::zero(), ceil<milliseconds>(*at - now)));
}

void ScreenWatch::onTimer()
{
    const Clock::time_point now = Clock::now();
    // Input sends no signal here, so presses made since the timer was armed are noticed only by
    // asking again.
    const std::optional<Clock::time_point> at = due(now);
    if (m_asking || !at)
        return;
    // Connected, but settling past an older connection's lines: a moment later.
    if (!m_console.readyToAsk())
        return m_timer.start(m_timing.quiet);
    if (!m_rest.rested(now, m_timing.quiet) || *at > now)
        return schedule();
    ask();
}

void ScreenWatch::ask()
{
    // Both flags change before askHex(), which may call back at once with nothing; set later, they
    // would overwrite what the callback left.
    m_asking = true;
    m_asked = false;
    const Clock::time_point asked = Clock::now();
    m_console.askHex("pixelPeek", maxJpegBytes, [this, asked](std::optional<SysBotBase::HexAnswer> answer) {
        m_asking = false;
        if (!answer) {
            // The connection ended: the next one asks again.
            m_asked = true;
            return updateWaiting();
        }
        // Set before the answer is judged, so a dropped one also waits out the interval instead of
        // being retried at once.
        m_lastShot = Clock::now();
        m_lastTook = duration_cast<milliseconds>(*m_lastShot - asked);
        const long long length = answer->length;
        switch (answer->fault) {
        case HexDecoder::Fault::notHex:
            qCInfo(lcConsole, "the console's screenshot is not hex (%lld bytes of answer): dropped", length);
            break;
        case HexDecoder::Fault::oddLength:
            qCInfo(lcConsole, "the console's screenshot has an odd number of digits (%lld): dropped", length);
            break;
        case HexDecoder::Fault::tooLong:
            qCInfo(lcConsole, "the console's screenshot is over %lld bytes (%lld bytes of answer): dropped",
                static_cast<long long>(maxJpegBytes), length);
            break;
        case HexDecoder::Fault::none:
            if (!wholeJpeg(answer->bytes)) {
                qCInfo(lcConsole, "the console's screenshot is not a whole JPEG (%lld bytes): dropped",
                    static_cast<long long>(answer->bytes.size()));
                break;
            }
            setFrame(Frame {++m_serial, QDateTime::currentMSecsSinceEpoch(), std::move(answer->bytes)});
            break;
        }
        schedule();
    });
    updateWaiting();
}

void ScreenWatch::setFrame(const std::optional<Frame> &frame)
{
    if (frame == m_frame)
        return;
    m_frame = frame;
    Q_EMIT frameChanged();
}

void ScreenWatch::updateWaiting()
{
    // A wish held back by play counts as waiting; without a link it does not, though m_asked
    // remains.
    const bool waiting = m_asking || (m_asked && m_console.status().isConnected());
    if (waiting == m_waiting)
        return;
    m_waiting = waiting;
    Q_EMIT waitingChanged();
}

} // namespace tovrin
