/*
 * Runs one outgoing TCP connection on Qt's event loop over a non-blocking socket. start() turns
 * the host into a list of socket addresses, and tryNext() works through them until one connects or
 * the list runs out. From then on two socket notifiers drive the traffic: each receive() arms a
 * single read, while writes collect in one buffer that drains as the kernel makes room. Failures
 * while connecting arrive as the failed state; a later end of stream or read error goes to the
 * read handler. cancel() and abort() end the connection without emitting stateChanged.
 */
#include "TcpConnection.h"

#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

namespace tovrin {

ConnectionError ConnectionError::posix(int errnoValue)
{
    return {Domain::posix, errnoValue, qt_error_string(errnoValue)};
}

// Resolver codes are numbered apart from errno, so the domain is stored with the code and the text
// comes from gai_strerror.
ConnectionError ConnectionError::resolver(int gaiCode)
{
    return {Domain::resolver, gaiCode, QString::fromLocal8Bit(gai_strerror(gaiCode))};
}

namespace {

// A numeric address needs no lookup; returns the socket address, or nothing for a name.
QByteArray numericAddress(const QString &host, quint16 port)
{
    // Text that inet_pton rejects, such as an IPv6 address with a %zone suffix, counts as a name
    // and goes to the lookup.
    const QByteArray text = host.toLatin1();
    sockaddr_in v4 {};
    if (inet_pton(AF_INET, text.constData(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        return QByteArray(reinterpret_cast<const char *>(&v4), sizeof v4);
    }
    sockaddr_in6 v6 {};
    if (inet_pton(AF_INET6, text.constData(), &v6.sin6_addr) == 1) {
        v6.sin6_family = AF_INET6;
        v6.sin6_port = htons(port);
        return QByteArray(reinterpret_cast<const char *>(&v6), sizeof v6);
    }
    return {};
}

} // namespace

TcpConnection::TcpConnection(QString host, quint16 port, Options options, QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_port(port), m_options(options)
{ }

TcpConnection::~TcpConnection()
{
    closeSocket();
}

void TcpConnection::start()
{
    // Only the first call does anything; a connection that has ended can't be started again.
    if (m_state != State::setup)
        return;
    setState(State::preparing);
    m_connectTimer = new QTimer(this);
    m_connectTimer->setSingleShot(true);
    connect(m_connectTimer, &QTimer::timeout, this, [this] { fail(ConnectionError::posix(ETIMEDOUT)); });
    // One limit covers the lookup and every address tried, as tryNext() doesn't restart the timer.
    m_connectTimer->start(m_options.connectTimeoutMs);

    const QByteArray address = numericAddress(m_host, m_port);
    if (!address.isEmpty()) {
        // Even an immediate result is reported from the event loop, never from inside start().
        QMetaObject::invokeMethod(
            this, [this, address] { connectTo({address}); }, Qt::QueuedConnection);
        return;
    }

    // A lookup blocks; it runs on a thread of its own and posts its answer back. If this
    // connection is gone by then, Qt drops the posted call with it.
    std::thread([self = QPointer<TcpConnection>(this),
                    resolve = m_options.resolve ? m_options.resolve : Resolver(resolveWithSystem),
                    name = m_host.toUtf8(), port = m_port] {
        const Resolved resolved = resolve(name, port);
        if (!self)
            return;
        QMetaObject::invokeMethod(
            self.data(),
            [self, resolved] {
                // The timeout or a cancel() may have ended the attempt while the lookup ran; a
                // late answer must not open a socket then.
                if (!self || self->m_state != State::preparing)
                    return;
                if (resolved.addresses.isEmpty())
                    self->fail(resolved.error.value_or(ConnectionError::posix(EADDRNOTAVAIL)));
                else
                    self->connectTo(resolved.addresses);
            },
            Qt::QueuedConnection);
    }).detach();
}

TcpConnection::Resolved TcpConnection::resolveWithSystem(const QByteArray &name, quint16 port)
{
    addrinfo hints {};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type, getaddrinfo may list the same address once for each type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    const int rc = getaddrinfo(name.constData(), QByteArray::number(port).constData(), &hints, &found);
    Resolved resolved;
    if (rc != 0)
        resolved.error = ConnectionError::resolver(rc);
    // The bytes are copied because freeaddrinfo releases the whole list.
    for (const addrinfo *entry = found; entry; entry = entry->ai_next)
        resolved.addresses.append(QByteArray(reinterpret_cast<const char *>(entry->ai_addr), entry->ai_addrlen));
    if (found)
        freeaddrinfo(found);
    return resolved;
}

void TcpConnection::connectTo(QList<QByteArray> addresses)
{
    if (m_state != State::preparing)
        return;
    m_untried = std::move(addresses);
    tryNext(ConnectionError::posix(EADDRNOTAVAIL));
}

void TcpConnection::tryNext(const ConnectionError &error)
{
    // Only the last address's failure is reported: the first ones' are as good as unknown.
    if (m_untried.isEmpty())
        return fail(error);
    const QByteArray address = m_untried.takeFirst();
    // Only the last socket and its notifiers go; closeSocket() would also stop the timer and empty
    // the list of untried addresses.
    closeAttempt();
    const auto *sa = reinterpret_cast<const sockaddr *>(address.constData());
    m_fd = ::socket(sa->sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return tryNext(ConnectionError::posix(errno));
    if (m_options.noDelay) {
        const int on = 1;
        ::setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    if (m_options.sendBufferBytes > 0)
        ::setsockopt(m_fd, SOL_SOCKET, SO_SNDBUF, &m_options.sendBufferBytes, sizeof m_options.sendBufferBytes);

    m_readNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    // Stays off until the connection is ready and a handler waits. Otherwise unread data would
    // keep waking the event loop.
    m_readNotifier->setEnabled(false);
    connect(m_readNotifier, &QSocketNotifier::activated, this, &TcpConnection::onReadable);
    // Serves twice: while preparing it reports the end of the handshake, afterwards room for more
    // bytes.
    m_writeNotifier = new QSocketNotifier(m_fd, QSocketNotifier::Write, this);
    connect(m_writeNotifier, &QSocketNotifier::activated, this, [this] {
        if (m_state == State::preparing)
            onConnectFinished();
        else
            flushWrites();
    });

    if (::connect(m_fd, sa, static_cast<socklen_t>(address.size())) == 0)
        return onConnectFinished();
    // EINPROGRESS is the normal answer of a non-blocking connect; anything else rules this address
    // out at once.
    if (errno != EINPROGRESS)
        return tryNext(ConnectionError::posix(errno));
    // Writable means the handshake has finished, one way or the other.
    m_writeNotifier->setEnabled(true);
}

void TcpConnection::onConnectFinished()
{
    // Writability alone doesn't tell success from failure; SO_ERROR holds the handshake's result.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error != 0)
        return tryNext(ConnectionError::posix(error));
    m_untried.clear();
    m_connectTimer->stop();
    // A connected socket is writable nearly all the time, so leaving this on would wake the event
    // loop without end.
    m_writeNotifier->setEnabled(false);
    setState(State::ready);
    // A slot on stateChanged may have cancelled the connection, which leaves both notifiers null.
    if (m_state != State::ready)
        return;
    if (m_readHandler)
        m_readNotifier->setEnabled(true);
    // Sends what write() collected before the connection was ready.
    flushWrites();
}

// Arms one read of at most maxBytes. Called before the connection is ready, it only stores the
// handler, and onConnectFinished() arms it. A second call before data comes replaces the first
// handler.
void TcpConnection::receive(qsizetype maxBytes, ReadHandler handler)
{
    if (m_state == State::cancelled || m_state == State::failed)
        return;
    m_readMax = maxBytes;
    m_readHandler = std::move(handler);
    if (m_state == State::ready)
        m_readNotifier->setEnabled(true);
}

void TcpConnection::onReadable()
{
    QByteArray data(m_readMax, Qt::Uninitialized);
    const ssize_t n = ::recv(m_fd, data.data(), static_cast<size_t>(data.size()), MSG_DONTWAIT);
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        return;
    m_readNotifier->setEnabled(false);
    // The handler is taken out before it runs, so it can call receive() for the next read; without
    // that call reading stops. Nothing of this object is touched after it returns.
    ReadHandler handler = std::exchange(m_readHandler, {});
    if (n < 0) {
        const ConnectionError error = ConnectionError::posix(errno);
        handler({}, false, &error);
        return;
    }
    data.resize(n);
    handler(data, n == 0, nullptr);
}

void TcpConnection::write(QByteArrayView bytes, WriteHandler done)
{
    if (m_state == State::cancelled || m_state == State::failed)
        return;
    // Looked at before the append, which would make the buffer non-empty in any case.
    const bool waiting = !m_unsent.isEmpty();
    m_unsent.append(bytes);
    // The mark is the stream position just past these bytes: with 100 sent and 20 waiting, a write
    // of 5 completes at 125.
    if (done)
        m_completions.append({m_sentBytes + m_unsent.size(), std::move(done)});
    // Behind bytes that wait for room, these wait too: they leave together once the kernel takes
    // more, as one send.
    if (m_state == State::ready && !waiting)
        flushWrites();
}

void TcpConnection::sendUnsent()
{
    while (!m_unsent.isEmpty()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error; otherwise SIGPIPE would end
        // the process.
        const ssize_t n
            = ::send(m_fd, m_unsent.constData(), static_cast<size_t>(m_unsent.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                m_writeNotifier->setEnabled(true);
                return;
            }
            // A broken connection shows up on the pending read; writes just stop here.
            m_unsent.clear();
            return complete(true);
        }
        // The kernel may take only part: of 10 bytes it accepts 4, and the loop offers the other 6
        // until it refuses.
        m_sentBytes += n;
        m_unsent.remove(0, n);
    }
    m_writeNotifier->setEnabled(false);
}

void TcpConnection::flushWrites()
{
    sendUnsent();
    complete(false);
}

void TcpConnection::complete(bool all)
{
    // Completions of writes that will never leave still run, so their callers hear back.
    while (!m_completions.isEmpty() && (all || m_completions.first().end <= m_sentBytes)) {
        // Queued, so a completion never runs inside write() and may itself write or cancel. The
        // order of the writes is kept.
        QMetaObject::invokeMethod(this, std::move(m_completions.first().done), Qt::QueuedConnection);
        m_completions.removeFirst();
    }
}

void TcpConnection::cancel()
{
    if (m_state == State::cancelled)
        return;
    // Set directly, so no slot hears of a cancel. Completions still in the list are dropped
    // without running.
    m_state = State::cancelled;
    m_readHandler = {};
    m_unsent.clear();
    m_completions.clear();
    closeSocket();
}

void TcpConnection::abort()
{
    if (m_fd >= 0) {
        // Lingering for zero seconds makes close() reset the connection and discard what the
        // kernel still holds. It must be set before cancel() closes the socket.
        const linger reset {1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    cancel();
}

void TcpConnection::fail(const ConnectionError &error)
{
    if (m_state == State::failed || m_state == State::cancelled)
        return;
    // Closed before the signal, so a slot that reacts finds the socket already gone.
    closeSocket();
    setState(State::failed, &error);
}

void TcpConnection::setState(State state, const ConnectionError *error)
{
    m_state = state;
    Q_EMIT stateChanged(state, error);
}

void TcpConnection::closeSocket()
{
    if (m_connectTimer)
        m_connectTimer->stop();
    m_untried.clear();
    closeAttempt();
}

void TcpConnection::closeAttempt()
{
    // Notifiers may be mid-emission (a failure found in their own handler): retire them later.
    for (QSocketNotifier *notifier : {m_readNotifier, m_writeNotifier}) {
        if (notifier) {
            // Switched off before the descriptor is closed, since its number may soon belong to
            // another socket.
            notifier->setEnabled(false);
            notifier->deleteLater();
        }
    }
    m_readNotifier = nullptr;
    m_writeNotifier = nullptr;
    if (m_fd >= 0) {
        ::close(m_fd);
        // Makes a repeated call harmless, as when the destructor follows cancel().
        m_fd = -1;
    }
}

} // namespace tovrin
