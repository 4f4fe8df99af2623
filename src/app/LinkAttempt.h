#pragma once

#include "console/Discovery.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <optional>

namespace tovrin {

class ConsoleFront;
class PadState;
class SysBotBase;

// What a link attempt does with the session and the pad, on their thread, each in one step: lets
// go of everything and marks a controller reset, which the first ready connection performs before
// the pad gives the console what the sources hold.
class LinkCore : public QObject
{
    Q_OBJECT

public:
    // console and pad outlive this object. The console's onReady is taken over: the pad's own
    // resync runs through here.
    LinkCore(SysBotBase &console, PadState &pad, QObject *parent = nullptr);

    // Lets go of everything and marks the reset, then connects to the saved address; false when
    // there is none.
    bool begin();
    // Connects, to host when one is given (what a search found), else to the saved address.
    void connectTo(const std::optional<QString> &host);

private:
    void onReady();
    void resetNow();

    SysBotBase &m_console;
    PadState &m_pad;
    std::function<void()> m_padReady;
    bool m_pendingReset = false;
};

// Gets the console linked after the user asks: lets go of everything and marks a controller
// reset, connects to the saved address and waits for it, else searches the LAN and connects to
// what it finds (LinkCore does what touches the session). While it waits for the saved address, a
// remembered console that the neighbour table has at another address is asked at once (it moved),
// and a saved address that fails ends the wait.
//
// One attempt at a time: each has a number, and a newer attempt or a cancel retires an older
// one's pending wait and scan result, so a quick off-on never leaves two running. A small state
// machine on the window's thread (a poll while waiting, then the scan's queued result), so every
// step is visible here.
class LinkAttempt : public QObject
{
    Q_OBJECT

public:
    enum class Step : quint8 { idle, connecting, searching };
    Q_ENUM(Step)

    // A console on the LAN accepts within milliseconds; one that has not in this time is asleep
    // or gone.
    static constexpr std::chrono::milliseconds defaultWait {1000};
    static constexpr std::chrono::milliseconds poll {100};

    // core and console outlive this object; console is the front of the session core works on.
    // hints tells the remembered consoles, on this thread, at each search. wait: how long the saved
    // address gets before the search.
    LinkAttempt(LinkCore &core, ConsoleFront &console, DiscoveryOptions discovery,
        std::function<DiscoveryHints()> hints, std::chrono::milliseconds wait = defaultWait, QObject *parent = nullptr);

    Step step() const { return m_step; }

    // A new attempt, started from the event loop; older ones retire now.
    void begin();
    // Retires every attempt; the session is left to the caller.
    void cancel();

Q_SIGNALS:
    void stepChanged();
    // An attempt starts: it lets go of everything, marks the reset and connects next.
    void began();
    // The search found no console; the session goes on retrying the saved address.
    void notFound();
    // A search found this console (busy when another program holds it); the session connects.
    void found(const tovrin::Discovery::Found &console);

private:
    void run(quint64 attempt);
    void addressChecked(quint64 attempt, bool saved);
    void search(quint64 attempt);
    // A remembered console the neighbour table has at another address than the saved one.
    void askMoved(quint64 attempt);
    // Calls done(connected) once the session is connected, the attempt retired, the session
    // failed (unless waiting for what a search found), or after the wait, checking every poll.
    void waitConnected(quint64 attempt, bool untilWait, std::function<void(bool)> done);
    DiscoveryHints hintsSkippingSaved() const;
    bool current(quint64 attempt) const { return attempt == m_attempt && m_wanted; }
    void connectTo(const std::optional<QString> &host);
    void setStep(Step step);

    LinkCore &m_core;
    ConsoleFront &m_console;
    const DiscoveryOptions m_discovery;
    const std::function<DiscoveryHints()> m_hints;
    const std::chrono::milliseconds m_wait;

    Step m_step = Step::idle;
    quint64 m_attempt = 0;
    bool m_wanted = false;
    QTimer m_waitTimer;
};

} // namespace tovrin
