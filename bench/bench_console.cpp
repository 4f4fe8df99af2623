// Console link measurements, all on loopback:
//   latency     send() on the session to the line handled by the simulated console, one line at
//               a time (10,000 lines), p50/p90/p99/max in microseconds;
//   throughput  lines per second the simulated console handles with pacing off;
//   idle        CPU time and wake-ups of the GUI thread while a connected session sits idle.
// Usage: bench_console [latency|throughput|idle] [--idle-seconds N]
#include "BenchSupport.h"
#include "console/SysBotBase.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <vector>

using namespace tovrin;
using bench::ConsoleThread;
using bench::percentile;
using bench::waitUntil;
using Clock = std::chrono::steady_clock;

namespace {

int latency()
{
    constexpr int lines = 10000;
    ConsoleThread sim;
    bench::StickLineStamps stamps(sim.console, lines);

    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("tovrin.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("switchHost"), QStringLiteral("127.0.0.1"));
    SysBotBase session(settings, {sim.console->port(), dir.path()});
    session.setEnabled(true);
    session.connect();
    if (!waitUntil([&] { return session.version().has_value(); }, 5000)) {
        std::fprintf(stderr, "no connection to the simulated console\n");
        return 1;
    }

    stamps.counting = true;
    std::vector<double> micros;
    micros.reserve(lines);
    for (int i = 0; i < lines; ++i) {
        const QByteArray line = "setStick LEFT " + QByteArray::number(i % 32767) + " 0";
        const Clock::time_point sent = Clock::now();
        session.send(line);
        // Spin: the receiving thread stamps the time; a sleep here would only add noise.
        const Clock::time_point deadline = sent + std::chrono::seconds(2);
        while (stamps.seen() <= i && Clock::now() < deadline) { }
        if (stamps.seen() <= i) {
            std::fprintf(stderr, "line %d never arrived\n", i);
            return 1;
        }
        micros.push_back(std::chrono::duration<double, std::micro>(stamps.handled(i) - sent).count());
    }
    std::printf("latency send() -> handled by console, %d lines: p50 %.1f us  p90 %.1f us  p99 %.1f us  max %.1f us\n",
        lines, percentile(micros, 0.5), percentile(micros, 0.9), percentile(micros, 0.99),
        *std::max_element(micros.begin(), micros.end()));
    return 0;
}

int throughput()
{
    constexpr int lines = 200000;
    ConsoleThread sim;
    std::atomic<int> seen {0};
    QObject::connect(
        sim.console, &sim::SimulatedConsole::lineReceived, sim.console,
        [&](int, qint64, const QByteArray &) { seen.fetch_add(1); }, Qt::DirectConnection);

    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, sim.console->port());
    if (!client.waitForConnected(3000))
        return 1;
    QByteArray batch;
    for (int i = 0; i < lines; ++i)
        batch += i % 2 ? "press A\r\n" : "release A\r\n";
    QElapsedTimer clock;
    clock.start();
    client.write(batch);
    if (!waitUntil([&] { return seen.load() >= lines; }, 60000)) {
        std::fprintf(stderr, "only %d of %d lines handled\n", seen.load(), lines);
        return 1;
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    std::printf(
        "simulated console, pacing off: %d lines in %.3f s = %.0f lines/s\n", lines, seconds, double(lines) / seconds);
    return 0;
}

long contextSwitches()
{
    FILE *status
        = std::fopen(QByteArray("/proc/self/task/" + QByteArray::number(gettid()) + "/status").constData(), "r");
    if (!status)
        return -1;
    char line[256];
    long total = 0;
    while (std::fgets(line, sizeof line, status)) {
        long n = 0;
        if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1
            || std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &n) == 1)
            total += n;
    }
    std::fclose(status);
    return total;
}

double threadCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

int idle(int seconds)
{
    ConsoleThread sim;
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("tovrin.conf")), QSettings::IniFormat);
    settings.setValue(QStringLiteral("switchHost"), QStringLiteral("127.0.0.1"));
    SysBotBase session(settings, {sim.console->port(), dir.path()});
    session.setEnabled(true);
    session.connect();
    if (!waitUntil([&] { return session.version().has_value(); }, 5000))
        return 1;

    int wakeups = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::awake, [&] { ++wakeups; });
    const double cpuBefore = threadCpuSeconds();
    const long switchesBefore = contextSwitches();
    QEventLoop loop;
    QTimer::singleShot(std::chrono::seconds(seconds), &loop, &QEventLoop::quit);
    loop.exec();
    const double cpu = threadCpuSeconds() - cpuBefore;
    const long switches = contextSwitches() - switchesBefore;
    std::printf("idle connected session, %d s: GUI thread CPU %.2f ms (%.4f %%), %d event-loop wake-ups (%.2f/s), "
                "%ld context switches, still %s\n",
        seconds, cpu * 1000, cpu * 100 / seconds, wakeups, double(wakeups) / seconds, switches,
        session.status() == ConsoleStatus::connected() ? "connected" : "NOT connected");
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString which = args.size() > 1 ? args[1] : QString();
    int idleSeconds = 60;
    if (const auto at = args.indexOf(QStringLiteral("--idle-seconds")); at > 0 && at + 1 < args.size())
        idleSeconds = std::clamp(args[at + 1].toInt(), 1, 600);
    int rc = 0;
    if (which.isEmpty() || which == QLatin1StringView("latency"))
        rc |= latency();
    if (which.isEmpty() || which == QLatin1StringView("throughput"))
        rc |= throughput();
    if (which.isEmpty() || which == QLatin1StringView("idle"))
        rc |= idle(idleSeconds);
    return rc;
}
