#pragma once

#include <QByteArray>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QSocketNotifier;
class QTimer;

namespace tovrin {

// Why a connection failed: an errno value, or a resolver error with its own text.
struct ConnectionError
{
    enum class Domain : quint8 { posix, resolver };

    Domain domain = Domain::posix;
    int code = 0;
    // The system's wording: strerror() or gai_strerror().
    QString text;

    static ConnectionError posix(int errnoValue);
    static ConnectionError resolver(int gaiCode);
    bool isPosix(int errnoValue) const { return domain == Domain::posix && code == errnoValue; }
};

// One outgoing TCP connection on a non-blocking POSIX socket, driven by the thread's event loop.
// Qt's sockets hide the errno of a failed connect, and the messages shown to the user depend on
// it. Reads are asked for one at a time, as the session and the probes want them; writes are
// whole byte strings that leave at once (no-delay). Nothing is reported after cancel().
class TcpConnection : public QObject
{
    Q_OBJECT

public:
    enum class State : quint8 { setup, preparing, ready, failed, cancelled };
    Q_ENUM(State)

    // Socket addresses (sockaddr bytes) a host name stands for, in the order to try them, or the
    // resolver's error.
    struct Resolved
    {
        QList<QByteArray> addresses;
        std::optional<ConnectionError> error;
    };
    // Blocks; runs off the event loop's thread.
    using Resolver = std::function<Resolved(const QByteArray &name, quint16 port)>;
    static Resolved resolveWithSystem(const QByteArray &name, quint16 port);

    struct Options
    {
        int connectTimeoutMs = 3000;
        bool noDelay = true;
        // SO_SNDBUF in bytes; 0 keeps the system's. A small one keeps what the kernel holds for a
        // peer that stops reading small too.
        int sendBufferBytes = 0;
        // For names; getaddrinfo when empty.
        Resolver resolve;
    };

    // data may be empty; eof is set once the peer has finished sending; error is set on failure.
    using ReadHandler = std::function<void(const QByteArray &data, bool eof, const ConnectionError *error)>;
    using WriteHandler = std::function<void()>;

    TcpConnection(QString host, quint16 port, Options options, QObject *parent = nullptr);
    ~TcpConnection() override;

    const QString &host() const { return m_host; }
    State state() const { return m_state; }

    // Resolves the host (off this thread unless it is a numeric address) and connects.
    void start();
    // One read of between 1 and maxBytes bytes; the handler runs once.
    void receive(qsizetype maxBytes, ReadHandler handler);
    // Sends the bytes now, or queues them behind bytes still waiting for room in the kernel: all
    // that waits goes out as one buffer, in one send, once the kernel takes more. done runs once
    // the bytes are handed to the kernel, or the connection failed.
    void write(QByteArrayView bytes, WriteHandler done = {});
    // Bytes waiting for room in the kernel's buffer.
    QByteArrayView unsent() const { return m_unsent; }
    // Bytes handed to the kernel since the connection began: what the peer took, plus what the
    // kernel holds for it. It stops growing while the peer reads nothing.
    qint64 sentBytes() const { return m_sentBytes; }
    // Closes gracefully: what the kernel holds still goes out.
    void cancel();
    // Closes with a reset: what the kernel still holds for the peer is thrown away.
    void abort();

Q_SIGNALS:
    // error is null except for failed.
    void stateChanged(tovrin::TcpConnection::State state, const tovrin::ConnectionError *error);

private:
    // Tries the addresses in turn until one connects; the connect timeout covers them all.
    void connectTo(QList<QByteArray> addresses);
    void tryNext(const ConnectionError &error);
    void onConnectFinished();
    void onReadable();
    void flushWrites();
    void fail(const ConnectionError &error);
    void setState(State state, const ConnectionError *error = nullptr);
    void closeSocket();
    // Closes the socket of the address being tried, keeping the connect timer.
    void closeAttempt();

    // Runs once the stream has been handed to the kernel up to `end`.
    struct Completion
    {
        qint64 end = 0;
        WriteHandler done;
    };
    void sendUnsent();
    void complete(bool all);

    QString m_host;
    quint16 m_port;
    Options m_options;
    State m_state = State::setup;
    int m_fd = -1;
    QSocketNotifier *m_readNotifier = nullptr;
    QSocketNotifier *m_writeNotifier = nullptr;
    QTimer *m_connectTimer = nullptr;
    QList<QByteArray> m_untried;
    qsizetype m_readMax = 0;
    ReadHandler m_readHandler;
    QByteArray m_unsent;
    qint64 m_sentBytes = 0;
    QList<Completion> m_completions;
};

} // namespace tovrin
