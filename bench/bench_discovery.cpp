// Finding the console, in a network namespace of the bench's own (run as root):
//   scan   a whole /24 that holds no console: how long, and the most threads and file descriptors
//          the process holds meanwhile; on a network where every address refuses at once (hosts
//          there, without sys-botbase), and on one where every SYN vanishes, so that each probe
//          runs into its time limit (the worst case: one round of 0.8 s, every probe at once);
//   link   from switching Link on to the console's session connected, through the application
//          model (its input path on its own thread, as the program runs it), the simulated console
//          across a veth pair in another namespace: at its saved address; with no address saved,
//          in the neighbour table; remembered by hardware address and in the table at a new
//          address while nothing answers at the saved one.
// Usage: bench_discovery [scan|link] [rounds]
#include "LoopbackEnvironment.h"
#include "NetnsFixture.h"
#include "app/AppModel.h"
#include "console/Discovery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <thread>
#include <vector>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

constexpr std::chrono::milliseconds sampleInterval {1};
constexpr int scanGuardMs = 20000;
const QString consoleAddress = u"10.77.7.40"_s;
const QString consoleHardware = u"98:e8:fa:00:00:40"_s;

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
        measured.result ? qPrintable(measured.result->host) : "none", measured.peakThreads, idleThreads,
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

int scan(test::PeerNamespace &peer)
{
    // Refusing: through a local route the peer owns all of 10.77.5.0/24 but our 10.77.5.2, so it
    // answers ARP for every other address and refuses every connection.
    if (!configure(peer,
            {u"here addr add 10.77.5.2/24 dev en0"_s, u"peer addr add 10.77.5.1/24 dev peer0"_s,
                u"peer route add local 10.77.5.0/24 dev lo"_s, u"peer route add 10.77.5.2/32 dev peer0 table local"_s}))
        return 1;

    const int idleThreads = threads();
    const int idleDescriptors = descriptors();
    std::printf("bench_discovery: one /24 without a console; every probe at once, %lld ms each at most\n",
        static_cast<long long>(Discovery::probeTimeLimit.count()));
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
    const double bound = static_cast<double>(Discovery::probeTimeLimit.count()) / 1000;
    std::printf("silent bound: one round = %.1f s; over it by %.3f s\n", bound, silent.seconds - bound);
    return ok ? 0 : 1;
}

// Milliseconds from Link switched on to the session connected, for a model made from saved.
double linkOnce(const QString &scratch, const std::function<void(QSettings &)> &saved)
{
    QTemporaryDir dir(scratch + u"/round-XXXXXX"_s);
    QSettings settings(dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat);
    saved(settings);
    // The LAN as it is: the machine's interfaces and the kernel's neighbour table.
    AppModel model(settings, test::loopbackEnvironment(SysBotBase::consolePort, dir.path()));
    model.start();
    QEventLoop loop;
    QTimer::singleShot(scanGuardMs, &loop, &QEventLoop::quit);
    QObject::connect(model.console(), &ConsoleFront::statusChanged, &loop, [&] {
        if (model.console()->status().isConnected())
            loop.quit();
    });
    QElapsedTimer clock;
    clock.start();
    model.setLinked(true);
    loop.exec();
    const double ms = static_cast<double>(clock.nsecsElapsed()) / 1e6;
    return model.console()->status().isConnected() && model.console()->host() == consoleAddress ? ms : -1;
}

int link(test::PeerNamespace &peer, int rounds)
{
    if (!configure(peer,
            {u"peer link set peer0 address "_s + consoleHardware, u"here addr add 10.77.7.2/24 dev en0"_s,
                u"peer addr add "_s + consoleAddress + u"/24 dev peer0"_s,
                u"here neigh replace "_s + consoleAddress + u" lladdr "_s + consoleHardware
                    + u" dev en0 nud permanent"_s}))
        return 1;
    QProcess *console = peer.start(QStringLiteral(TOVRIN_CONSOLE_SIM_PATH),
        {u"--listen"_s, consoleAddress + u":6000"_s, u"--pace-ms"_s, u"0"_s}, "listening on");
    if (!console) {
        std::fprintf(stderr, "bench_discovery: %s\n", qPrintable(peer.error()));
        return 1;
    }
    QTemporaryDir scratch;
    struct Case
    {
        const char *name;
        std::function<void(QSettings &)> saved;
    };
    const std::vector<Case> cases {
        {"at its saved address", [](QSettings &s) { s.setValue(u"switchHost"_s, consoleAddress); }},
        {"no address saved, in the neighbour table", [](QSettings &) {}},
        {"remembered, moved: in the table at a new address, nothing at the saved one",
            [](QSettings &s) {
                s.setValue(u"switchHost"_s, u"10.77.7.99"_s);
                s.beginWriteArray(u"consoles"_s, 1);
                s.setArrayIndex(0);
                s.setValue(u"hardware"_s, consoleHardware);
                s.setValue(u"name"_s, u"Living room"_s);
                s.setValue(u"address"_s, u"10.77.7.99"_s);
                s.endArray();
            }},
    };
    std::printf("bench_discovery: Link switched on to the session connected, %d rounds each\n", rounds);
    bool ok = true;
    for (const Case &c : cases) {
        std::vector<double> ms;
        for (int i = 0; i < rounds; ++i) {
            const double took = linkOnce(scratch.path(), c.saved);
            if (took < 0) {
                std::printf("  %-75s never linked to %s\n", c.name, qPrintable(consoleAddress));
                ok = false;
                break;
            }
            ms.push_back(took);
        }
        if (ms.empty())
            continue;
        std::sort(ms.begin(), ms.end());
        std::printf("  %-75s p50 %6.1f ms  max %6.1f ms\n", c.name, ms[ms.size() / 2], ms.back());
    }
    peer.stop(console);
    return ok ? 0 : 1;
}

} // namespace

int main(int argc, char *argv[])
{
    // Before any thread exists: nothing may ever see the machine's own interfaces.
    const QString problem = test::enterOwnNetworkNamespace();
    // The application model wants a GUI application; no window is shown.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "bench_discovery: %s\n", qPrintable(problem));
        return 1;
    }
    const QStringList args = app.arguments();
    const QString which = args.size() > 1 ? args[1] : QString();
    const int rounds = args.size() > 2 ? std::clamp(args[2].toInt(), 1, 100) : 10;

    // Each part on a veth pair of its own, into a peer namespace of its own.
    const auto across = [](const std::function<int(test::PeerNamespace &)> &part) {
        test::PeerNamespace peer;
        test::VethPair veth(u"en0"_s, peer);
        if (!veth.isValid()) {
            std::fprintf(stderr, "bench_discovery: %s\n", qPrintable(veth.error()));
            return 1;
        }
        return part(peer);
    };
    int rc = 0;
    if (which.isEmpty() || which == u"scan")
        rc |= across(scan);
    if (which.isEmpty() || which == u"link")
        rc |= across([rounds](test::PeerNamespace &peer) { return link(peer, rounds); });
    return rc;
}
