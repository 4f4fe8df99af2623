#pragma once

#include "ConsoleStatus.h"
#include "LineFramer.h"
#include "TcpConnection.h"
#include "model/PadOutput.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QTimer>
#include <QVariant>

#include <chrono>
#include <functional>
#include <optional>

class QSettings;

namespace tovrin {

struct SysBotBaseOptions
{
    quint16 port = 6000;
    // Where ".config/ventor/host" is looked for; the user's home by default.
    QString homePath;
};

// The one session with the console's sys-botbase service: a single TCP connection carrying
// command lines out and query replies back, kept alive by a heartbeat and retried after every
// failure for as long as it is enabled.
class SysBotBase : public QObject, public PadOutput
{
    Q_OBJECT
    Q_PROPERTY(tovrin::ConsoleStatus status READ status NOTIFY statusChanged)
    Q_PROPERTY(QVariant version READ versionValue NOTIFY versionChanged)
    Q_PROPERTY(QVariant titleID READ titleIDValue NOTIFY titleIDChanged)
    Q_PROPERTY(QString host READ host WRITE setHost NOTIFY hostChanged)
    Q_PROPERTY(bool enabled READ enabled WRITE setEnabled NOTIFY enabledChanged)

public:
    using Status = ConsoleStatus;
    using Reply = std::function<void(const std::optional<QString> &)>;

    static constexpr quint16 consolePort = 6000;
    static constexpr std::chrono::milliseconds connectTimeout {3000};
    static constexpr std::chrono::milliseconds heartbeatInterval {3000};
    static constexpr std::chrono::milliseconds retryDelay {1500};
    static constexpr std::chrono::milliseconds resetDelay {300};
    static constexpr qsizetype readMax = 4096;
    // A peer that never sends a line feed must not grow the buffer without bound.
    static constexpr qsizetype maxPartialLine = 64 * 1024;
    // Lines that may wait for a console that stopped reading, past what the kernel holds; beyond
    // them the console counts as stalled, like one that misses a heartbeat.
    static constexpr qsizetype maxQueuedLines = 128;
    // The kernel's share of the wait: a few hundred short lines.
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
    const std::optional<QString> &titleID() const { return m_titleID; }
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
    // Disables, detaches the controller when connected, then closes.
    void stop();
    // Lets go of everything on the console's controller and detaches it; then runs 0.3 s later.
    void resetController(std::function<void()> then);

    static QString describe(const ConnectionError &error);
    // A connection that stopped answering or reading.
    static QString notAnswering();
    // The trimmed contents of ".config/ventor/host" under home, if any.
    static std::optional<QString> ventorHost(const QString &homePath);

Q_SIGNALS:
    void statusChanged();
    void versionChanged();
    void titleIDChanged();
    void hostChanged();
    void enabledChanged();

private:
    QString bareHost(const QString &text) const;
    void handle(TcpConnection::State state, const ConnectionError *error, quint64 generation);
    void receive(quint64 generation);
    void drainLines();
    void request(QByteArrayView command, Reply reply);
    void startHeartbeat();
    void onHeartbeat();
    // Ends the connection for the reason given and retries later when enabled. unresponsive: the
    // console may still hold input it never read, so the next connection writes the whole state
    // again once the console is seen answering.
    void fail(const QString &message, bool unresponsive = false);
    enum class Close : quint8 { graceful, discardUnsent };
    void teardown(Close close = Close::graceful);
    void stalled();

    void setStatus(const Status &status);
    void setVersion(const std::optional<QString> &version);
    void setTitleID(const std::optional<QString> &titleID);
    QVariant versionValue() const { return m_version ? QVariant(*m_version) : QVariant(); }
    QVariant titleIDValue() const { return m_titleID ? QVariant(*m_titleID) : QVariant(); }

    QSettings &m_settings;
    const Options m_options;

    Status m_status = Status::idle();
    std::optional<QString> m_version;
    std::optional<QString> m_titleID;
    QString m_host;
    bool m_enabled = false;

    TcpConnection *m_conn = nullptr;
    quint64 m_generation = 0;
    LineFramer m_lines;
    QList<Reply> m_waiters;
    QTimer m_retry;
    QTimer m_heartbeat;
    bool m_heartbeatPending = false;
    // Set from a connection that stopped answering until the next one has answered a heartbeat.
    bool m_resyncWhenAnswered = false;
    // Lines were dropped because the console stopped reading; the connection is being replaced.
    bool m_stalled = false;
    int m_unasked = 0;
};

} // namespace tovrin
