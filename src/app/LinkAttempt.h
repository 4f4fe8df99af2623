#pragma once

#include "console/Discovery.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <functional>

namespace tovrin {

class PadState;
class SysBotBase;

// Gets the console linked after the user asks: lets go of everything and marks a controller
// reset, connects to the saved address and waits for it, else searches the LAN and connects to
// what it finds. The first ready connection of an attempt resets the console's controller and
// then gives it what the sources hold.
//
// One attempt at a time: each has a number, and a newer attempt or a cancel retires an older
// one's pending wait and scan result, so a quick off-on never leaves two running. A small state
// machine on the GUI thread (a poll while waiting, then the scan's queued result), so every step
// is visible here.
class LinkAttempt : public QObject
{
    Q_OBJECT

public:
    enum class Step : quint8 { idle, connecting, searching };
    Q_ENUM(Step)

    static constexpr std::chrono::milliseconds defaultWait {4000};
    static constexpr std::chrono::milliseconds poll {100};

    // console and pad outlive this object. The console's onReady is taken over: the pad's own
    // resync runs through here. wait: how long the saved address gets before the search.
    LinkAttempt(SysBotBase &console, PadState &pad, DiscoveryOptions discovery,
        std::chrono::milliseconds wait = defaultWait, QObject *parent = nullptr);

    Step step() const { return m_step; }

    // A new attempt, started from the event loop; older ones retire now.
    void begin();
    // Retires every attempt; the session is left to the caller.
    void cancel();

Q_SIGNALS:
    void stepChanged();
    // The attempt has let go of everything and marked the reset; it connects next.
    void began();
    // The search found no console; the session goes on retrying the saved address.
    void notFound();

private:
    void run(quint64 attempt);
    void search(quint64 attempt);
    // Calls done(connected) once the session is connected, the attempt retired, or after the
    // wait, checking every poll.
    void waitConnected(quint64 attempt, std::function<void(bool)> done);
    bool current(quint64 attempt) const { return attempt == m_attempt && m_wanted; }
    void onReady();
    void resetNow();
    void setStep(Step step);

    SysBotBase &m_console;
    PadState &m_pad;
    const DiscoveryOptions m_discovery;
    const std::chrono::milliseconds m_wait;
    std::function<void()> m_padReady;

    Step m_step = Step::idle;
    quint64 m_attempt = 0;
    bool m_wanted = false;
    bool m_pendingReset = false;
    QTimer m_waitTimer;
};

} // namespace tovrin
