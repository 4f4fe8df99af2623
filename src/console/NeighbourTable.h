#pragma once

#include "HardwareAddress.h"

#include <QByteArrayView>
#include <QList>
#include <QString>

namespace tovrin {

// The hosts this computer has talked to on its LAN lately, with their hardware addresses: the
// kernel's neighbour table, readable without privileges in /proc/net/arp. A console that has been
// on the network with this computer is usually there, whatever address it has now.
class NeighbourTable
{
public:
    struct Neighbour
    {
        QString address;
        HardwareAddress hardware;
        QString device;

        friend bool operator==(const Neighbour &, const Neighbour &) = default;
    };

    NeighbourTable() = delete;

    // Wired ("en", "eth") and wireless ("wl") interfaces: bridges, tunnels and containers are not
    // the LAN a console is on.
    static bool isLanInterface(QByteArrayView name);
    // The resolved IPv4 neighbours on LAN interfaces, from the text of /proc/net/arp, in its order;
    // a line that does not read as one is skipped.
    static QList<Neighbour> parse(QByteArrayView text);
    // parse() of /proc/net/arp; empty when it cannot be read.
    static QList<Neighbour> read();
};

} // namespace tovrin
