#pragma once

#include "HardwareAddress.h"
#include "LocalNetwork.h"
#include "NeighbourTable.h"
#include "SysDvrBeacon.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QObject;

namespace tovrin {

struct DiscoveryOptions
{
    // The machine's own IPv4 addresses, whose /24 networks are searched. Called once per scan, on
    // the discovery thread.
    std::function<QStringList()> addresses = [] { return LocalNetwork::ipv4Addresses(); };
    // The kernel's neighbour table; called once per scan, on the discovery thread, and by the
    // application when a console is linked.
    std::function<QList<NeighbourTable::Neighbour>()> neighbours = [] { return NeighbourTable::read(); };
    quint16 port = 6000;
    // Where SysDVR beacons are listened for while a scan runs, at most its first second; 0: not.
    quint16 beaconPort = SysDvrBeacon::port;
};

// What the caller of a scan knows of the consoles it has linked to.
struct DiscoveryHints
{
    // Remembered consoles: their hardware address (null when not known) and last address.
    QList<std::pair<HardwareAddress, QString>> known;
    // Addresses not to ask: the session asks this one itself.
    QStringList skip;
    // Only remembered consoles that the neighbour table has at another address are asked:
    // nothing is sent to any other host.
    bool movedOnly = false;
};

// Finds a console on the local network, cheapest first, stopping at the first host that answers
// as sys-botbase does:
// 1. the consoles remembered by hardware address, where the neighbour table has them now, and
//    where they were last; then the table's other hosts on the LAN, those with the console maker's
//    hardware address blocks first; and any host a SysDVR beacon comes from while the scan runs
//    (its first second at most);
// 2. 200 ms later or once the first step is done, every other address of each /24 the machine is
//    on, all at once as far as file descriptors allow.
// A probe connects to sys-botbase's port, sends getVersion and takes any reply as a yes, within
// 0.8 s. A host that accepts but never answers is a console busy with another program (the build
// that serves one at a time) when it is a remembered console or has the maker's address: it is
// reported, busy, when nothing answers.
//
// Every probe runs on one worker thread, "tovrin.discovery", started on first use and stopped when
// the QCoreApplication goes; callers never block.
class Discovery
{
public:
    using Options = DiscoveryOptions;
    using Neighbour = NeighbourTable::Neighbour;

    using Hints = DiscoveryHints;

    struct Found
    {
        QString host;
        // As the neighbour table has it; null when it does not.
        HardwareAddress hardware;
        // It accepted the connection and never answered: another program holds it.
        bool busy = false;

        friend bool operator==(const Found &, const Found &) = default;
    };
    using Result = std::optional<Found>;

    // The order of a scan, worked out before any packet is sent.
    struct Plan
    {
        // Asked at once.
        QStringList first;
        // Asked once the first ones are done, or after firstHeadStart.
        QStringList rest;
        // What the neighbour table says of the hosts that have an entry.
        QHash<QString, HardwareAddress> hardware;
        // Hosts that would be a console busy with another program if they accept and stay silent.
        QSet<QString> likelyConsoles;
    };

    // Probes at once when descriptors are short; otherwise as many as the descriptors allow.
    static constexpr int minimumWindow = 32;
    static constexpr std::chrono::milliseconds probeTimeLimit {800};
    static constexpr std::chrono::milliseconds firstHeadStart {200};
    static constexpr std::chrono::milliseconds beaconWindow {1000};
    // Descriptors a scan leaves for everything else of the process.
    static constexpr int descriptorReserve = 128;

    Discovery() = delete;

    // Scans and calls done once, on context's thread (which must run an event loop), with the
    // first console to answer, or a busy one, or nothing. done is never called from inside scan(),
    // and not at all if context is destroyed first.
    static void scan(
        QObject *context, std::function<void(const Result &)> done, Options options = {}, Hints hints = {});

    // The addresses a full scan asks, in order: .1 to .254 of the /24 of each of the given
    // addresses, each /24 once, in the order first seen. The netmask is not consulted. Anything
    // that is not a dotted-decimal IPv4 address is skipped.
    static QStringList candidates(const QStringList &addresses);
    // The plan of a scan from the machine's addresses, its neighbour table and the hints. Only
    // hosts on the LAN are ever asked: a remembered console's last address off the machine's /24s
    // is left out (it would go through the router).
    static Plan plan(const QStringList &addresses, const QList<Neighbour> &neighbours, const Hints &hints);
    // Whether a SysDVR beacon from sender may be followed: a host the plan would ask anyway.
    static bool onTheLan(const Plan &plan, const QString &sender);
};

} // namespace tovrin
