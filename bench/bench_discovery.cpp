// A LAN scan over a whole /24 that holds no console, in a network namespace of the bench's own
// (run as root): how long it takes, and the most threads and file descriptors the process holds
// meanwhile. Two networks:
//   refusing  every address refuses at once (a host that is there, without sys-botbase);
//   silent    every SYN vanishes, so each probe runs into its time limit: the worst case, which
//             must stay close to 8 windows of 0.8 s.
#include "NetnsFixture.h"
#include "console/Discovery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <thread>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

constexpr std::chrono::milliseconds sampleInterval {1};
constexpr int scanGuardMs = 20000;

// Entries of a /proc directory, less the descriptor that reads it when it counts its own.
int countEntries(const char *path, bool ownDescriptor)
{
    DIR *dir = ::opendir(path);
    if (!dir)
        return -1;
    int count = 0;
    while (const dirent *entry = ::readdir(dir)) {
        if (entry->d_name[0] != '.')
            ++count;
    }
    ::closedir(dir);
    return ownDescriptor ? count - 1 : count;
}

int threads()
{
    return countEntries("/proc/self/task", false);
}

int descriptors()
{
    return countEntries("/proc/self/fd", true);
}

struct Measurement
{
    double seconds = 0;
    int peakThreads = 0;
    int peakDescriptors = 0;
    bool finished = false;
    Discovery::Result result;
};

Measurement measureScan()
{
    Measurement measured;
    // Sampled from a thread of its own (not counted), as a scan of refusing hosts is over in a
    // few milliseconds.
    std::atomic<bool> sampling = true;
    std::atomic<int> peakThreads = 0;
    std::atomic<int> peakDescriptors = 0;
    std::thread sampler([&] {
        while (sampling) {
            peakThreads = qMax(peakThreads.load(), threads() - 1);
            peakDescriptors = qMax(peakDescriptors.load(), descriptors());
            std::this_thread::sleep_for(sampleInterval);
        }
    });

    QEventLoop loop;
    QTimer::singleShot(scanGuardMs, &loop, &QEventLoop::quit);

    QElapsedTimer clock;
    clock.start();
    Discovery::scan(&loop, [&](const Discovery::Result &result) {
        measured.seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
        measured.finished = true;
        measured.result = result;
        loop.quit();
    });
    loop.exec();
    sampling = false;
    sampler.join();
    measured.peakThreads = peakThreads;
    measured.peakDescriptors = peakDescriptors;
    return measured;
}

bool report(const char *name, const Measurement &measured, int idleThreads, int idleDescriptors)
{
    if (!measured.finished) {
        std::printf("%-9s did not finish within %d s\n", name, scanGuardMs / 1000);
        return false;
    }
    std::printf("%-9s %6.3f s  found %-6s  peak threads %d (idle %d)  peak fds %d (idle %d)\n", name, measured.seconds,
        measured.result ? qPrintable(*measured.result) : "none", measured.peakThreads, idleThreads,
        measured.peakDescriptors, idleDescriptors);
    return !measured.result;
}

// Runs ip command lines in order, each in "here" or in the "peer" namespace as its first word
// says; stops at the first that fails.
bool configure(const test::PeerNamespace &peer, const QStringList &lines)
{
    for (const QString &line : lines) {
        QStringList args = line.split(u' ');
        const bool inPeer = args.takeFirst() == u"peer";
        const QString error = inPeer ? peer.ip(args) : test::ip(args);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "bench_discovery: %s\n", qPrintable(error));
            return false;
        }
    }
    return true;
}

} // namespace

int main(int argc, char *argv[])
{
    // Before any thread exists: the scan must never see the machine's own interfaces.
    const QString problem = test::enterOwnNetworkNamespace();
    QCoreApplication app(argc, argv);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "bench_discovery: %s\n", qPrintable(problem));
        return 1;
    }

    test::PeerNamespace peer;
    test::VethPair veth(u"en0"_s, peer);
    if (!veth.isValid()) {
        std::fprintf(stderr, "bench_discovery: %s\n", qPrintable(veth.error()));
        return 1;
    }

    // Refusing: through a local route the peer owns all of 10.77.5.0/24 but our 10.77.5.2, so it
    // answers ARP for every other address and refuses every connection.
    if (!configure(peer,
            {u"here addr add 10.77.5.2/24 dev en0"_s, u"peer addr add 10.77.5.1/24 dev peer0"_s,
                u"peer route add local 10.77.5.0/24 dev lo"_s, u"peer route add 10.77.5.2/32 dev peer0 table local"_s}))
        return 1;

    const int idleThreads = threads();
    const int idleDescriptors = descriptors();
    std::printf("bench_discovery: one /24 without a console; %d probes at a time, %lld ms each at most\n",
        Discovery::window, static_cast<long long>(Discovery::probeTimeLimit.count()));
    bool ok = report("refusing", measureScan(), idleThreads, idleDescriptors);

    // Silent: en0 holds 10.77.6.2/24 but reaches that /24 only through a gateway whose MAC nobody
    // has, so every SYN leaves and the peer drops it.
    if (!configure(peer,
            {u"here addr flush dev en0"_s, u"here addr add 10.77.6.2/24 dev en0 noprefixroute"_s,
                u"here neigh add 10.77.5.9 lladdr 02:00:00:00:00:09 dev en0 nud permanent"_s,
                u"here route add 10.77.6.0/24 via 10.77.5.9 dev en0 onlink"_s}))
        return 1;
    const Measurement silent = measureScan();
    ok = report("silent", silent, idleThreads, idleDescriptors) && ok;
    const int windows = (254 + Discovery::window - 1) / Discovery::window;
    const double bound = windows * static_cast<double>(Discovery::probeTimeLimit.count()) / 1000;
    std::printf("silent bound: %d windows = %.1f s; over it by %.3f s\n", windows, bound, silent.seconds - bound);
    return ok ? 0 : 1;
}
