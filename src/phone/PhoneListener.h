#pragma once

#include <QAbstractSocket>
#include <QHostAddress>
#include <QObject>
#include <QSet>
#include <QString>
#include <QTcpSocket>
#include <QTimer>

#include <chrono>

class QSocketNotifier;

namespace tovrin {

// One listening port of the phone server and the connections it has open, against a cap. It
// accepts on a POSIX socket of its own: Qt 6.4's QTcpServer retries a failing accept in a busy
// loop once descriptors run out. At the cap, or out of descriptors, it stops watching the socket
// and the kernel's backlog holds whoever comes; it watches again when one of its connections ends,
// when resume() is called or after the retry time.
class PhoneListener : public QObject
{
    Q_OBJECT

public:
    enum class Listening : quint8 {
        yes,
        failed,
        // There was not even a socket.
        notCreated,
    };
    Q_ENUM(Listening)

    // Qt's own default for a listening socket.
    static constexpr int backlog = 50;
    // Accepts per wake-up, so that a burst of clients cannot hold the event loop.
    static constexpr int acceptsPerTurn = 32;

    PhoneListener(int cap, std::chrono::milliseconds acceptRetry, QObject *parent = nullptr);
    ~PhoneListener() override;

    // Any means both IPv6 and IPv4 (on "::" with IPV6_V6ONLY off), or IPv4 alone without IPv6.
    Listening listen(const QHostAddress &address, quint16 port);
    bool isListening() const { return m_fd >= 0; }
    // The port listened on, once listening.
    quint16 port() const { return m_port; }
    // Why listen() failed: AddressInUseError for a port in use, and the system's words.
    QAbstractSocket::SocketError error() const { return m_error; }
    const QString &errorString() const { return m_errorString; }

    // Connections accepted and still counted against the cap.
    int open() const { return m_open; }
    // Every call of accept4(), failed or not.
    qint64 acceptCalls() const { return m_acceptCalls; }
    // Out of descriptors, waiting for one to free.
    bool starved() const { return m_starved; }

    // A descriptor of ours freed somewhere else: accept again now if starved.
    void resume();
    // The connection no longer counts against the cap (it became something else), though it
    // stays open.
    void release(QTcpSocket *socket);

Q_SIGNALS:
    // A new connection, non-blocking, parented to this listener. It counts against the cap until
    // it is destroyed or released.
    void accepted(QTcpSocket *socket);
    // A counted connection ended.
    void connectionClosed();
    // accept() failed for want of a descriptor or of memory; accepting rests until a connection
    // ends, resume() or the retry time. Once per rest.
    void outOfDescriptors();
    // accept() failed otherwise; accepting rests until the retry time.
    void acceptFailed(QAbstractSocket::SocketError error, const QString &description);

private:
    void acceptPending();
    void rest();
    void updateWatching();

    const int m_cap;
    int m_fd = -1;
    quint16 m_port = 0;
    QSocketNotifier *m_notifier = nullptr;
    int m_open = 0;
    // The connections counted in m_open.
    QSet<QObject *> m_counted;
    qint64 m_acceptCalls = 0;
    bool m_starved = false;
    // Resting after another accept failure.
    bool m_failed = false;
    QTimer m_retry;
    QAbstractSocket::SocketError m_error = QAbstractSocket::UnknownSocketError;
    QString m_errorString;
};

} // namespace tovrin
