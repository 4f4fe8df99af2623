#pragma once

#include "SysBotBase.h"

#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace tovrin {

class ConsoleFront;

// Why the link is not well, among the causes Tovrin can tell apart, and what to do about each.
// The status line keeps saying what failed; this says why, as far as the wire shows it:
//   refused      nothing listens on the port: sys-botbase is not running, or the console is in
//                a mode that stops it;
//   silent       the connection comes up but nothing is ever answered: a sleeping console, or
//                another service on the port;
//   busy         the same, from a console whose sys-botbase serves one program at a time (the
//                3.x builds) and has answered before: another program holds it;
//   dropped      a link that answered was lost and nothing has answered since: a game that
//                starts local wireless play turns the console's Wi-Fi off;
//   slow         every round trip of the last minute took longer than 100 ms;
//   unreachable  no route, or no answer to the connection: a different network, or asleep;
//   foreign      the peer floods replies nobody asked for: not sys-botbase.
// The rule takes its times from its callers, so tests give them; attached to a session it
// follows its failures, answers and version.
class LinkDiagnosis : public QObject
{
    Q_OBJECT
    Q_PROPERTY(Cause cause READ cause NOTIFY causeChanged)
    // What to do about the cause, one or two sentences; empty with no cause.
    Q_PROPERTY(QString advice READ advice NOTIFY causeChanged)

public:
    using Clock = std::chrono::steady_clock;

    enum Cause { None, Refused, Silent, Busy, Dropped, Slow, Unreachable, Foreign };
    Q_ENUM(Cause)

    static constexpr std::chrono::milliseconds slowAbove {100};
    static constexpr std::chrono::seconds slowFor {60};

    explicit LinkDiagnosis(QObject *parent = nullptr);
    // Follows console's failures, heartbeats and version; console outlives this object.
    void attach(ConsoleFront &console);

    Cause cause() const { return m_cause; }
    QString advice() const { return adviceFor(m_cause); }
    static QString adviceFor(Cause cause);

    // The console's version as last answered, kept across connections (and, by the caller,
    // across runs): it tells a one-program build.
    void setKnownVersion(const std::optional<QString> &version);
    const std::optional<QString> &knownVersion() const { return m_version; }
    // "3.33" and the other builds of the rewrite serve one program at a time; "2.5",
    // "2.6-files-kill" and forms never seen serve several.
    static bool servesOneProgram(const QString &version);

    void failed(SysBotBase::Failure failure, bool answered);
    void answered(std::chrono::microseconds roundTrip, Clock::time_point now);
    // The link was switched off: nothing is wrong with a link nobody wants.
    void stopped();

Q_SIGNALS:
    void causeChanged();

private:
    void setCause(Cause cause);

    Cause m_cause = None;
    std::optional<QString> m_version;
    // A connection answered, and none has since it was lost.
    bool m_lost = false;
    // Since when every round trip has been slow.
    std::optional<Clock::time_point> m_slowSince;
};

} // namespace tovrin
