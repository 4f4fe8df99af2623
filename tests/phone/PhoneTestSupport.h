#pragma once

#include <QByteArray>
#include <QDir>
#include <QHostAddress>
#include <QSet>
#include <QStringList>
#include <QTest>

#include "WebSocketFrames.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

// What the phone tests that play a hostile client share.
namespace tovrin::test {

// A hostile LAN client on a plain socket, so that it can do what no browser does: stay silent,
// trickle, never read, flood from a thread of its own while the server's loop runs in the test's.
class RawClient
{
public:
    RawClient() = default;
    RawClient(const RawClient &) = delete;
    RawClient &operator=(const RawClient &) = delete;
    ~RawClient()
    {
        stopFlood();
        if (m_fd >= 0)
            ::close(m_fd);
    }

    // The kernel completes a loopback connect on its own, before the server accepts. `from` is
    // another loopback address to come from, as another machine would.
    bool connectTo(quint16 port, const char *from = nullptr)
    {
        return connectTo(
            QHostAddress(QHostAddress::LocalHost), port, from ? QHostAddress(QLatin1StringView(from)) : QHostAddress());
    }
    bool connectTo(const QHostAddress &to, quint16 port, const QHostAddress &from = {})
    {
        sockaddr_storage address {};
        const socklen_t length = socketAddress(to, port, address);
        m_fd = ::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            return false;
        if (!from.isNull()) {
            sockaddr_storage source {};
            const socklen_t sourceLength = socketAddress(from, 0, source);
            if (::bind(m_fd, reinterpret_cast<const sockaddr *>(&source), sourceLength) != 0)
                return false;
        }
        return ::connect(m_fd, reinterpret_cast<const sockaddr *>(&address), length) == 0;
    }

    quint16 localPort() const
    {
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        ::getsockname(m_fd, reinterpret_cast<sockaddr *>(&address), &length);
        return ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<const sockaddr_in6 &>(address).sin6_port
                                                   : reinterpret_cast<const sockaddr_in &>(address).sin_port);
    }

    bool send(const QByteArray &bytes)
    {
        return ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT) == bytes.size();
    }

    // Sends all of bytes, running the test's event loop while the socket's buffer is full (a
    // flood may have left it so); false once the server has closed the connection.
    bool sendAll(QByteArray bytes)
    {
        return QTest::qWaitFor(
                   [&] {
                       const ssize_t n
                           = ::send(m_fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                       if (n > 0)
                           bytes.remove(0, n);
                       else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
                           return true;
                       return bytes.isEmpty();
                   },
                   10000)
            && bytes.isEmpty();
    }

    // Reads what has arrived without waiting; false once the server has closed the connection.
    bool poll()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                received.append(buffer, n);
                continue;
            }
            return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
        }
    }

    // Opens a WebSocket by hand, running the test's event loop meanwhile.
    bool upgrade(quint16 port, const char *from = nullptr)
    {
        return connectTo(port, from) && send(upgradeRequest(port))
            && QTest::qWaitFor([&] { return !poll() || received.contains("\r\n\r\n"); }, 3000)
            && received.startsWith("HTTP/1.1 101");
    }

    // Sends the frames over and over from a thread of its own, never reading, until the server
    // closes the connection, `limit` have gone or the time is up.
    void flood(QByteArrayList frames, int limit, std::chrono::milliseconds time)
    {
        m_flooding = true;
        m_flooder = std::thread([this, frames = std::move(frames), limit, time] {
            const auto end = std::chrono::steady_clock::now() + time;
            for (int i = 0; i < limit && m_flooding && std::chrono::steady_clock::now() < end;) {
                const QByteArray &frame = frames[i % frames.size()];
                const ssize_t n = ::send(m_fd, frame.constData(), size_t(frame.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
                if (n == frame.size()) {
                    ++i;
                    sent = i;
                    continue;
                }
                if (n >= 0 || (errno != EAGAIN && errno != EWOULDBLOCK))
                    break; // closed by the server (a partial frame is the end too)
                pollfd writable {m_fd, POLLOUT, 0};
                ::poll(&writable, 1, 20);
            }
            m_flooding = false;
        });
    }
    // Sends a ping behind everything sent so far and waits for its pong: the server has read all
    // that came before.
    bool pingAnswered()
    {
        static const QByteArray payload = "tovrin-barrier";
        QByteArray pong;
        pong.append(char(0x8A)).append(char(payload.size())).append(payload);
        // A closed connection answers nothing more: no use waiting.
        return sendAll(clientFrame(0x9, payload))
            && QTest::qWaitFor([&] { return !poll() || received.contains(pong); }, 10000) && received.contains(pong);
    }
    bool flooding() const { return m_flooding; }
    void stopFlood()
    {
        m_flooding = false;
        if (m_flooder.joinable())
            m_flooder.join();
    }

    QByteArray received;
    std::atomic<int> sent {0};

private:
    static socklen_t socketAddress(const QHostAddress &host, quint16 port, sockaddr_storage &address)
    {
        if (host.protocol() == QAbstractSocket::IPv6Protocol) {
            auto &v6 = reinterpret_cast<sockaddr_in6 &>(address);
            v6.sin6_family = AF_INET6;
            v6.sin6_port = htons(port);
            const Q_IPV6ADDR bytes = host.toIPv6Address();
            std::memcpy(&v6.sin6_addr, bytes.c, sizeof bytes.c);
            return sizeof v6;
        }
        auto &v4 = reinterpret_cast<sockaddr_in &>(address);
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        v4.sin_addr.s_addr = htonl(host.toIPv4Address());
        return sizeof v4;
    }

    int m_fd = -1;
    std::thread m_flooder;
    std::atomic<bool> m_flooding {false};
};

// The phone server's log lines, kept from QtTest's own handler while this lives; every other
// line passes on to it.
class PhoneLogLines
{
public:
    PhoneLogLines()
    {
        s_current = this;
        s_previous = qInstallMessageHandler(&PhoneLogLines::handle);
    }
    ~PhoneLogLines()
    {
        qInstallMessageHandler(s_previous);
        s_current = nullptr;
    }
    PhoneLogLines(const PhoneLogLines &) = delete;
    PhoneLogLines &operator=(const PhoneLogLines &) = delete;

    qsizetype count(QStringView start) const
    {
        return std::count_if(lines.cbegin(), lines.cend(), [&](const QString &line) { return line.startsWith(start); });
    }

    QStringList lines;

private:
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &message)
    {
        if (s_current && qstrcmp(context.category, "com.ostrelle.tovrin.phone") == 0) {
            s_current->lines << message;
            return;
        }
        s_previous(type, context, message);
    }

    static inline PhoneLogLines *s_current = nullptr;
    static inline QtMessageHandler s_previous = nullptr;
};

// Lowers the soft descriptor limit so that exactly `room` more descriptors fit, until reset.
class TightDescriptors
{
public:
    explicit TightDescriptors(int room)
    {
        // The listing's own descriptor is closed again by the time it is read.
        QSet<int> open;
        const QStringList names
            = QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
        for (const QString &name : names) {
            if (::fcntl(name.toInt(), F_GETFD) != -1)
                open.insert(name.toInt());
        }
        // The limit is a bound on descriptor numbers: new ones fill the gaps below it first.
        int limit = 0;
        for (int free = 0; open.contains(limit) || free < room; ++limit)
            free += open.contains(limit) ? 0 : 1;
        m_ok = getrlimit(RLIMIT_NOFILE, &m_saved) == 0;
        rlimit tight = m_saved;
        tight.rlim_cur = rlim_t(limit);
        m_ok = m_ok && setrlimit(RLIMIT_NOFILE, &tight) == 0;
    }
    ~TightDescriptors() { setrlimit(RLIMIT_NOFILE, &m_saved); }
    TightDescriptors(const TightDescriptors &) = delete;
    TightDescriptors &operator=(const TightDescriptors &) = delete;
    bool ok() const { return m_ok; }

private:
    rlimit m_saved {};
    bool m_ok = false;
};

} // namespace tovrin::test
