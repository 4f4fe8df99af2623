#include "LocalNetwork.h"

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace tovrin {

namespace {

bool isLanName(QByteArrayView name)
{
    return name.startsWith("en") || name.startsWith("eth") || name.startsWith("wl");
}

} // namespace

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
        if (!isLanName(name))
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

} // namespace tovrin
