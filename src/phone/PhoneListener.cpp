#include "PhoneListener.h"

#include <QNetworkInterface>
#include <QSocketNotifier>
#include <QTcpSocket>

#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovrin {

namespace {

union SocketAddress {
    sockaddr any;
    sockaddr_in v4;
    sockaddr_in6 v6;
};

struct Bound
{
    int fd = -1;
    int error = 0;
    // socket() worked; the failure, if any, came later.
    bool created = false;
};

// A non-blocking listening socket on address:port. `Any` listens on "::" for IPv4 as well.
Bound bindListening(const QHostAddress &address, quint16 port)
{
    SocketAddress where {};
    socklen_t length = 0;
    const bool dualStack = address == QHostAddress::Any;
    if (dualStack || address.protocol() == QAbstractSocket::IPv6Protocol) {
        where.v6.sin6_family = AF_INET6;
        where.v6.sin6_port = htons(port);
        if (!dualStack) {
            const Q_IPV6ADDR bytes = address.toIPv6Address();
            std::memcpy(&where.v6.sin6_addr, bytes.c, sizeof bytes.c);
            const QString scope = address.scopeId();
            bool numeric = false;
            const uint index = scope.toUInt(&numeric);
            where.v6.sin6_scope_id = numeric ? index : uint(QNetworkInterface::interfaceIndexFromName(scope));
        }
        length = sizeof where.v6;
    } else {
        where.v4.sin_family = AF_INET;
        where.v4.sin_port = htons(port);
        where.v4.sin_addr.s_addr = htonl(address.toIPv4Address());
        length = sizeof where.v4;
    }

    const int fd = ::socket(where.any.sa_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {-1, errno, false};
    // As QTcpServer does: a restarted Tovrin gets its port back while old connections linger.
    const int on = 1;
    const int v6Only = dualStack ? 0 : 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (where.any.sa_family == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &v6Only, sizeof v6Only);
    if (::bind(fd, &where.any, length) != 0 || ::listen(fd, PhoneListener::backlog) != 0) {
        const int error = errno;
        ::close(fd);
        return {-1, error, true};
    }
    return {fd, 0, true};
}

QAbstractSocket::SocketError socketError(int error, QAbstractSocket::SocketError otherwise)
{
    switch (error) {
    case EMFILE:
    case ENFILE:
    case ENOBUFS:
    case ENOMEM:
        return QAbstractSocket::SocketResourceError;
    case EADDRINUSE:
        return QAbstractSocket::AddressInUseError;
    case EACCES:
    case EPERM:
        return QAbstractSocket::SocketAccessError;
    case EADDRNOTAVAIL:
        return QAbstractSocket::SocketAddressNotAvailableError;
    default:
        return otherwise;
    }
}

quint16 boundPort(int fd)
{
    SocketAddress where {};
    socklen_t length = sizeof where;
    if (::getsockname(fd, &where.any, &length) != 0)
        return 0;
    return ntohs(where.any.sa_family == AF_INET6 ? where.v6.sin6_port : where.v4.sin_port);
}

} // namespace

PhoneListener::PhoneListener(int cap, std::chrono::milliseconds acceptRetry, QObject *parent)
    : QObject(parent), m_cap(cap)
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(acceptRetry);
    connect(&m_retry, &QTimer::timeout, this, [this] {
        m_starved = false;
        m_failed = false;
        updateWatching();
    });
}

PhoneListener::~PhoneListener()
{
    // The notifier goes before the descriptor it watches.
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

PhoneListener::Listening PhoneListener::listen(const QHostAddress &address, quint16 port)
{
    Bound bound = bindListening(address, port);
    if (bound.fd < 0 && address == QHostAddress::Any && (bound.error == EAFNOSUPPORT || bound.error == EADDRNOTAVAIL)) {
        // No IPv6 on this machine: IPv4 alone.
        bound = bindListening(QHostAddress(QHostAddress::AnyIPv4), port);
    }
    if (bound.fd < 0) {
        m_error = socketError(bound.error,
            bound.created ? QAbstractSocket::UnknownSocketError : QAbstractSocket::UnsupportedSocketOperationError);
        m_errorString = qt_error_string(bound.error);
        return bound.created ? Listening::failed : Listening::notCreated;
    }
    m_fd = bound.fd;
    m_port = boundPort(m_fd);
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &PhoneListener::acceptPending);
    updateWatching();
    return Listening::yes;
}

void PhoneListener::acceptPending()
{
    for (int i = 0; i < acceptsPerTurn && m_open < m_cap; ++i) {
        ++m_acceptCalls;
        const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            const int error = errno;
            switch (error) {
            case EAGAIN:
                // Nobody else waiting.
                updateWatching();
                return;
            case EINTR:
            case ECONNABORTED:
            case EPROTO:
            case ENETDOWN:
            case ENOPROTOOPT:
            case EHOSTDOWN:
            case ENONET:
            case EHOSTUNREACH:
            case EOPNOTSUPP:
            case ENETUNREACH:
                // A client that left before it was accepted, or a network error Linux hands to
                // accept(): the next one may do.
                continue;
            case EMFILE:
            case ENFILE:
            case ENOBUFS:
            case ENOMEM:
                // Accepting again at once would fail at once, a busy loop.
                m_starved = true;
                rest();
                Q_EMIT outOfDescriptors();
                return;
            default:
                m_failed = true;
                rest();
                Q_EMIT acceptFailed(socketError(error, QAbstractSocket::UnknownSocketError), qt_error_string(error));
                return;
            }
        }
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(fd)) {
            ::close(fd);
            delete socket;
            continue;
        }
        ++m_open;
        QObject *const counted = socket;
        m_counted.insert(counted);
        connect(socket, &QObject::destroyed, this, [this, counted] {
            if (!m_counted.remove(counted))
                return;
            --m_open;
            Q_EMIT connectionClosed();
            // A descriptor freed.
            resume();
            updateWatching();
        });
        Q_EMIT accepted(socket);
    }
    updateWatching();
}

void PhoneListener::rest()
{
    m_retry.start();
    updateWatching();
}

void PhoneListener::resume()
{
    if (!m_starved)
        return;
    m_starved = false;
    m_retry.stop();
    updateWatching();
}

void PhoneListener::release(QTcpSocket *socket)
{
    if (!m_counted.remove(socket))
        return;
    --m_open;
    updateWatching();
}

void PhoneListener::updateWatching()
{
    if (m_notifier)
        m_notifier->setEnabled(!m_starved && !m_failed && m_open < m_cap);
}

} // namespace tovrin
