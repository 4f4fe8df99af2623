#pragma once

#include <QStringList>

struct ifaddrs;

namespace tovrin {

// The machine's own IPv4 addresses on its LAN interfaces: wired ("en", "eth") and wireless ("wl")
// only, so bridges, tunnels and containers are left out. Nothing is cached; every call reads the
// interfaces afresh, and any thread may call it.
class LocalNetwork
{
public:
    LocalNetwork() = delete;

    // Dotted-decimal addresses of interfaces that are up, sorted by interface name in plain text
    // order ("en10" before "en2"); one interface's addresses keep the system's order. Empty when
    // the interfaces cannot be read.
    static QStringList ipv4Addresses();
    // The same, from a list as getifaddrs() returns it.
    static QStringList ipv4Addresses(const ifaddrs *interfaces);
};

} // namespace tovrin
