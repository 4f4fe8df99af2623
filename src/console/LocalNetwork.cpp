#include "LocalNetwork.h"

#include "ConsoleLog.h"
#include "NeighbourTable.h"
#include "model/ErrnoName.h"

#include <QByteArray>
#include <QList>
#include <QSocketNotifier>

#include <algorithm>
#include <cerrno>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tovrin {

QStringList LocalNetwork::ipv4Addresses()
{
    ifaddrs *interfaces = nullptr;
    if (getifaddrs(&interfaces) != 0)
        return {};
    QStringList addresses = ipv4Addresses(interfaces);
    freeifaddrs(interfaces);
    return addresses;
}

QStringList LocalNetwork::ipv4Addresses(const ifaddrs *interfaces)
{
    struct Found
    {
        QByteArray name;
        QString address;
    };
    QList<Found> found;
    for (const ifaddrs *entry = interfaces; entry; entry = entry->ifa_next) {
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || !entry->ifa_name)
            continue;
        if (!(entry->ifa_flags & IFF_UP) || (entry->ifa_flags & IFF_LOOPBACK))
            continue;
        const QByteArray name(entry->ifa_name);
        if (!NeighbourTable::isLanInterface(name))
            continue;
        char host[NI_MAXHOST];
        if (getnameinfo(entry->ifa_addr, sizeof(sockaddr_in), host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
            continue;
        found.append({name, QString::fromLatin1(host)});
    }
    // Stable, so an interface's own addresses keep their order.
    std::stable_sort(found.begin(), found.end(), [](const Found &a, const Found &b) { return a.name < b.name; });
    QStringList addresses;
    addresses.reserve(found.size());
    for (const Found &entry : found)
        addresses.append(entry.address);
    return addresses;
}

LocalNetworkWatch::LocalNetworkWatch(std::function<QStringList()> read, QObject *parent)
    : QObject(parent),
      m_read(read ? std::move(read) : [] { return LocalNetwork::ipv4Addresses(); }),
      m_addresses(m_read())
{
    m_reread.setSingleShot(true);
    connect(&m_reread, &QTimer::timeout, this, &LocalNetworkWatch::reread);

    m_socket = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
    sockaddr_nl local {};
    local.nl_family = AF_NETLINK;
    local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR;
    if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<const sockaddr *>(&local), sizeof local) != 0) {
        qCWarning(lcConsole, "cannot follow network changes (%s): reading the LAN addresses every %lld s",
            errnoName(errno).constData(), static_cast<long long>(pollInterval.count() / 1000));
        if (m_socket >= 0)
            ::close(m_socket);
        m_socket = -1;
        m_reread.setSingleShot(false);
        m_reread.start(pollInterval);
        return;
    }
    m_reread.setInterval(settle);
    m_notifier = new QSocketNotifier(m_socket, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &LocalNetworkWatch::drain);
}

LocalNetworkWatch::~LocalNetworkWatch()
{
    delete m_notifier;
    if (m_socket >= 0)
        ::close(m_socket);
}

void LocalNetworkWatch::drain()
{
    // What changed does not matter, only that something did: the list is read whole afterwards.
    // A receive buffer that overflowed (ENOBUFS) lost notifications, which is a change too.
    // Bounded, so a flood of changes cannot hold the thread; the notifier fires again for the rest.
    char buffer[8192];
    for (int reads = 0; reads < 64; ++reads) {
        const ssize_t n = ::recv(m_socket, buffer, sizeof buffer, 0);
        if (n < 0 && errno != EINTR && errno != ENOBUFS)
            break;
    }
    if (!m_reread.isActive())
        m_reread.start();
}

void LocalNetworkWatch::reread()
{
    QStringList now = m_read();
    if (now == m_addresses)
        return;
    m_addresses = std::move(now);
    Q_EMIT addressesChanged();
}

} // namespace tovrin
