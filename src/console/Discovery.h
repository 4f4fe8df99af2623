#pragma once

#include "LocalNetwork.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

class QObject;

namespace tovrin {

struct DiscoveryOptions
{
    // The machine's own IPv4 addresses, whose /24 networks are searched. Called once per scan, on
    // the discovery thread.
    std::function<QStringList()> addresses = [] { return LocalNetwork::ipv4Addresses(); };
    quint16 port = 6000;
};

// Finds a console on the local network by asking every address of each /24 the machine is on
// whether sys-botbase answers there. A console answers getVersion within moments, so each address
// gets 0.8 s and 32 of them are asked at once: a /24 with no console takes about 6.4 s.
//
// Every probe runs on one worker thread, "tovrin.discovery", started on first use and stopped when
// the QCoreApplication goes; callers never block.
class Discovery
{
public:
    using Options = DiscoveryOptions;
    using Result = std::optional<QString>;

    static constexpr int window = 32;
    static constexpr std::chrono::milliseconds probeTimeLimit {800};

    Discovery() = delete;

    // Scans and calls done once, on context's thread (which must run an event loop), with the
    // address of the first console to answer, or nothing. done is never called from inside
    // scan(), and not at all if context is destroyed first.
    static void scan(QObject *context, std::function<void(const Result &)> done, Options options = {});

    // The addresses a scan asks, in order: .1 to .254 of the /24 of each of the given addresses,
    // each /24 once, in the order first seen. The netmask is not consulted. Anything that is not a
    // dotted-decimal IPv4 address is skipped.
    static QStringList candidates(const QStringList &addresses);
};

} // namespace tovrin
