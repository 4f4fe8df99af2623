#pragma once

#include "ConsoleStatus.h"
#include "HexDecoder.h"
#include "LineFramer.h"
#include "TcpConnection.h"
#include "model/PadOutput.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QVarLengthArray>
#include <QVariant>

#include <chrono>
#include <functional>
#include <optional>

class QSettings;

namespace tovrin {

// The session's clock. The defaults are SysBotBase's named constants; tests that play through
// many failures shorten them.
struct SysBotBaseTimers
{
    std::chrono::milliseconds connectTimeout {3000};
    std::chrono::milliseconds heartbeatInterval {3000};
    std::chrono::milliseconds retryDelay {1500};
    std::chrono::milliseconds resetDelay {300};
    // A console that takes none of the bytes waiting for it for this long has stopped reading: it
    // counts as not answering, like one that misses a heartbeat. Input that waited longer would
    // only arrive late.
    std::chrono::milliseconds stallTimeout {1000};
};

struct SysBotBaseOptions
{
    quint16 port = 6000;
    // Where ".config/ventor/host" is looked for; the user's home by default.
    QString homePath;
    SysBotBaseTimers timers {};
};

// The one session with the console's sys-botbase service: a single TCP connection carrying
// command lines out and query replies back, kept alive by a heartbeat and retried after every
// failure for as long as it is enabled.
class SysBotBase : public QObject, public PadOutput
{
    Q_OBJECT
    Q_PROPERTY(tovrin::ConsoleStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QVariant version READ versionValue NOTIFY versionChanged)
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    using Status = ConsoleStatus;

    // What ended a connection, or kept one from coming up, as far as the wire tells.
    enum class Failure : quint8 {
        refused,
        unreachable,
        timedOut,
        // The console closed or reset it.
        closed,
        // It stopped answering, or stopped reading what was written.
        notAnswering,
        // It sent far more than was asked.
        notSysBotBase,
        other,
    };
    Q_ENUM(Failure)
    using Reply = std::function<void(const std::optional<QString> &)>;
    // An answer's bytes, trimmed, valid during the call; nothing when the connection ended first.
    using BytesReply = std::function<void(std::optional<QByteArrayView>)>;
    // An answer of hex digits, decoded as it came: its bytes, or the fault that left none.
    struct HexAnswer
    {
        QByteArray bytes;
        HexDecoder::Fault fault = HexDecoder::Fault::none;
        // The line's length as it came, for the log.
        qsizetype length = 0;
    };
    // Nothing when the connection ended first.
    using HexReply = std::function<void(std::optional<HexAnswer>)>;

    static constexpr quint16 consolePort = 6000;
    static constexpr std::chrono::milliseconds connectTimeout = SysBotBaseTimers().connectTimeout;
    static constexpr std::chrono::milliseconds heartbeatInterval = SysBotBaseTimers().heartbeatInterval;
    static constexpr std::chrono::milliseconds retryDelay = SysBotBaseTimers().retryDelay;
    static constexpr std::chrono::milliseconds resetDelay = SysBotBaseTimers().resetDelay;
    static constexpr std::chrono::milliseconds stallTimeout = SysBotBaseTimers().stallTimeout;
    static constexpr qsizetype readMax = 4096;
    // Reads while a long answer comes: a screenshot is a thousand times the usual line.
    static constexpr qsizetype longReadMax = 64 * 1024;
    // A peer that never sends a line feed must not grow the buffer without bound.
    static constexpr qsizetype maxPartialLine = 64 * 1024;
    // Bytes that may wait for a console that reads, but slower than input comes; past them it is
    // too far behind to play on, and counts as stalled. Every phone bursting at once stays under it.
    static constexpr qsizetype maxUnsentBytes = 256 * 1024;
    // The kernel's share of the wait: a small one keeps what a stalled console never reads small.
    static constexpr int sendBufferBytes = 4096;
    // Replies nobody asked for that one heartbeat interval tolerates (a stray echo, a line another
    // tool left); past them the peer is not speaking the protocol.
    static constexpr int maxUnaskedLines = 64;

    using Options = SysBotBaseOptions;

    // Loads the host from "switchHost" in settings, else from the host file.
    explicit SysBotBase(QSettings &settings, Options options = {}, QObject *parent = nullptr);
    ~SysBotBase() override;

    Status status() const { return m_status; }
    const std::optional<QString> &version() const { return m_version; }
    const SysBotBaseTimers &timers() const { return m_options.timers; }
    const QString &host() const { return m_host; }
    bool enabled() const { return m_enabled; }

    // Takes what a person typed: ":6000" and IPv6 brackets are dropped; another port is kept and
    // shown as the reason nothing connects.
    void setHost(const QString &host);
    void setEnabled(bool enabled);

    // Opens a connection when enabled and none is open.
    void connect();
    // When enabled: drops the connection and opens a new one.
    void restart();
    // One command line, without terminator; dropped unless connected.
    void send(QByteArrayView line) override;
    // Disables, and leaves the console's controller released and detached: on the connection when
    // it is live, else on a last connection of its own when the console may hold something we
    // sent. done runs once those lines are handed to the kernel, or the attempt failed.
    void stop(std::function<void()> done = {});
    // For quitting: the detach goes out on the live connection, which stays up; without one
    // (or with one that stopped reading), as stop(). done runs once it is handed to the kernel,
    // or the attempt failed.
    void finish(std::function<void()> done);
    // Lets go of everything on the console's controller and detaches it; then runs 0.3 s later.
    void resetController(std::function<void()> then);

    // Whether ask() goes out now: connected, past any settling, the last detach not written.
    bool readyToAsk() const;
    // A query of the caller's own on the live connection: reply hears its answer, cut at maxBytes,
    // or nothing when the connection ends first or is not ready to ask (then at once). An answer
    // may be longer than the usual line cap only here, for the query that expects it.
    void ask(QByteArrayView command, qsizetype maxBytes, BytesReply reply);
    // The same for an answer of hex digits of at most maxBytes bytes, decoded as it arrives and
    // never held as text. While it is awaited the heartbeat waits behind it: its bytes show the
    // console is there, and a beat queued behind it would time the answer, not the link.
    void askHex(QByteArrayView command, qsizetype maxBytes, HexReply reply);

    // Lines older connections may have left for the console to handle (see console-protocol.md,
    // "Lines that outlive their connection").
    qint64 lineDebt() const { return m_debt; }

    static QString describe(const ConnectionError &error);
    static Failure failureOf(const ConnectionError &error);
    // A connection that stopped answering or reading.
    static QString notAnswering();
    // The trimmed contents of ".config/ventor/host" under home, if any.
    static std::optional<QString> ventorHost(const QString &homePath);

Q_SIGNALS:
    void statusChanged();
    void versionChanged();
    void hostChanged();
    void enabledChanged();
    // A heartbeat's answer came, this long after its query went out: every line written before
    // the query has been handled by then.
    void heartbeatAnswered(std::chrono::microseconds roundTrip);
    // A connection failed or ended while enabled; answered: the console had answered on it.
    void failed(tovrin::SysBotBase::Failure failure, bool answered);
    // The console answered its first query on this connection.
    void firstAnswer();

private:
    struct Waiter
    {
        // One of the two hears the answer.
        Reply reply;
        BytesReply bytes;
        HexReply hex;
        std::optional<HexDecoder> decoder;
        // The query's place among the lines of its connection: once it is answered, the console
        // has handled every line up to it.
        qint64 line = 0;
        // The longest answer taken whole.
        qsizetype maxBytes = maxPartialLine;
    };

    // How a connection ends, which decides what of it the console may still handle.
    enum class Close : quint8 {
        // Closed by us gracefully: what the kernel holds still goes out and is handled.
        graceful,
        // Reset by us: what the kernel holds is thrown away, what reached the console stays.
        discardUnsent,
        // The console closed or reset it: nothing of it is handled any more.
        byConsole,
    };

    QString bareHost(const QString &text) const;
    TcpConnection *newConnection();
    // Connected, and the console takes what is written.
    bool flowing() const;
    void handle(TcpConnection::State state, const ConnectionError *error, quint64 generation);
    // The ready connection's first lines, once older connections' leftovers are out of the way.
    void begin();
    void receive(quint64 generation);
    // Takes bytes a line at a time, each under the cap of the query it answers.
    void consume(QByteArrayView data);
    void drainLines();
    // The first waiter's answer is a hex one, and its line has begun or is next: its bytes go to
    // its decoder, not to the framer.
    bool hexLineNext() const;
    void finishHexLine();
    // Takes note that the console answered this waiter's query: whether it is its first answer on
    // this connection.
    bool answered(const Waiter &waiter);
    // Whether an answer that may be long is awaited.
    bool longAnswerAwaited() const;
    // A beat that fell due behind a long answer goes once no long answer is awaited any more.
    void beatIfOwed();
    void request(QByteArrayView command, Reply reply);
    // Any line, counted; send() is the controller's way in.
    void writeLine(QByteArrayView line);
    void write(QByteArrayView bytes, qint64 lines, TcpConnection::WriteHandler done = {});
    void watchProgress();
    void onProgressCheck();
    void startHeartbeat();
    void onHeartbeat();
    // Ends the connection for the reason given and retries later when enabled.
    void fail(Failure failure, const QString &message, Close close = Close::discardUnsent);
    void teardown(Close close = Close::graceful);
    // How many passes of the console it may take before the current connection's last line that
    // touched the controller is handled; 0 when it is (or never will be).
    qint64 controllerLinesInFlight() const;
    void farewell(std::function<void()> done);
    void endFarewell(Close close);
    // The lines of a reset: every button released, both sticks centred, then the detach.
    static QList<QByteArray> resetLines();
    // One blank line per line of debt: the console takes one line of each connection per pass,
    // so a line after them comes after every leftover.
    static QByteArray padding(qint64 lines);

    void setStatus(const Status &status);
    void setVersion(const std::optional<QString> &version);
    QVariant versionValue() const { return m_version ? QVariant(*m_version) : QVariant(); }

    QSettings &m_settings;
    const Options m_options;

    Status m_status = Status::idle();
    std::optional<QString> m_version;
    QString m_host;
    bool m_enabled = false;

    TcpConnection *m_conn = nullptr;
    quint64 m_generation = 0;
    LineFramer m_lines;
    QList<Waiter> m_waiters;
    QTimer m_retry;
    QTimer m_heartbeat;
    bool m_heartbeatPending = false;
    // A beat fell due while a long answer was awaited: it goes once that answer is in.
    bool m_beatOwed = false;
    // Bytes came since the pending heartbeat went out: a long answer ahead of it is arriving.
    bool m_receivedSinceBeat = false;
    int m_unasked = 0;

    // Lines written on the current connection; the place of the last one that touched the
    // controller; how many the console has handled for certain (up to the last answered query).
    qint64 m_written = 0;
    qint64 m_lastControllerLine = 0;
    qint64 m_handled = 0;
    // Connections that are gone may still have lines waiting in the console that touch the
    // controller, the last of them at most this many passes away.
    qint64 m_debt = 0;
    // The current connection has written the padding for the debt and waits for the console to
    // answer past it; lines for the controller are held until then (the pad writes its whole
    // state when the wait ends), so a connection that fails meanwhile adds nothing to the debt.
    bool m_settling = false;
    // The console has answered a query on the current connection.
    bool m_answered = false;
    // This connection detached the controller, and nothing has attached it since.
    bool m_controllerDetached = false;
    // The last detach of this connection is written (unlink, quit): no input may follow it, or
    // it would attach the controller again and hold what it says.
    bool m_detached = false;
    // Bytes the console had taken when its progress was last looked at; the check runs while
    // bytes wait for it.
    qint64 m_sentAtCheck = 0;
    QTimer m_progress;
    // Something we sent may be held by the console's controller: a connection has been ready
    // since the last release and detach went out.
    bool m_mayHoldInput = false;
    // The last connection of a stop() that found no live one.
    TcpConnection *m_farewell = nullptr;
    std::function<void()> m_farewellDone;
};

} // namespace tovrin
