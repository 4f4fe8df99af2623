// Game controllers, measured with SDL's virtual controller through the gamepad service, the pad and
// the console session to the simulated console on a thread of its own (loopback):
//   latency  a button changed on the controller to its line handled by the console (2,000 changes,
//            2 ms apart, from a thread of their own), p50/p90/p99/max in microseconds;
//   idle     CPU and wake-ups of the controller thread and the GUI thread with no controller
//            attached, then with one attached and at rest;
//   stream   the same while the controller's stick moves at 1 kHz, and the stick lines per second
//            the console handles.
// A virtual controller changes only when told, so like a real one (whose device node wakes the
// controller thread) it is never polled. Usage: bench_gamepad [latency|idle|stream] [--seconds N]
#include "BenchSupport.h"
#include "VirtualGamepad.h"
#include "console/SysBotBase.h"
#include "gamepad/GamepadService.h"
#include "model/PadState.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

using namespace tovrin;
using bench::ConsoleThread;
using bench::LineStamps;
using bench::percentile;
using bench::waitUntil;
using Clock = std::chrono::steady_clock;

namespace {

struct Thread
{
    pid_t tid = 0;
    QByteArray name;
};

// Thread CPU seconds (schedstat's nanoseconds, else stat's clock ticks) and context switches (each
// a sleep or a preemption) from /proc.
struct ThreadUse
{
    double cpu = 0;
    long switches = 0;
};

ThreadUse use(pid_t tid)
{
    ThreadUse use;
    const QByteArray task = "/proc/self/task/" + QByteArray::number(tid);
    if (FILE *schedstat = std::fopen(QByteArray(task + "/schedstat").constData(), "r")) {
        unsigned long long nanoseconds = 0;
        const bool read = std::fscanf(schedstat, "%llu", &nanoseconds) == 1;
        std::fclose(schedstat);
        if (read)
            use.cpu = double(nanoseconds) / 1e9;
    }
    if (FILE *stat = std::fopen(QByteArray(task + "/stat").constData(), "r")) {
        char buffer[1024] = {};
        const std::size_t got = std::fread(buffer, 1, sizeof buffer - 1, stat);
        std::fclose(stat);
        // Fields after the parenthesised name: utime and stime are the 12th and 13th.
        const char *rest = std::strrchr(buffer, ')');
        unsigned long utime = 0;
        unsigned long stime = 0;
        if (use.cpu == 0 && got > 0 && rest
            && std::sscanf(rest + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) == 2)
            use.cpu = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
    }
    if (FILE *status = std::fopen(QByteArray(task + "/status").constData(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            long n = 0;
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1
                || std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &n) == 1)
                use.switches += n;
        }
        std::fclose(status);
    }
    return use;
}

std::vector<Thread> threads()
{
    std::vector<Thread> all;
    const QStringList tasks = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString &task : tasks) {
        QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
        if (comm.open(QIODevice::ReadOnly))
            all.push_back({pid_t(task.toInt()), comm.readAll().trimmed()});
    }
    return all;
}

std::optional<pid_t> threadNamed(const QByteArray &name)
{
    for (const Thread &thread : threads()) {
        if (thread.name == name)
            return thread.tid;
    }
    return std::nullopt;
}

// Every thread but the ones named: SDL's own, Qt's, the loader's.
ThreadUse othersUse(const std::vector<pid_t> &except)
{
    ThreadUse total;
    for (const Thread &thread : threads()) {
        if (std::find(except.begin(), except.end(), thread.tid) != except.end() || thread.name == "sim")
            continue;
        const ThreadUse one = use(thread.tid);
        total.cpu += one.cpu;
        total.switches += one.switches;
    }
    return total;
}

// The application's side: session, pad and gamepad service on this (the GUI) thread, connected
// to the simulated console.
struct Rig
{
    Rig() : settings(dir.filePath(QStringLiteral("tovrin.conf")), QSettings::IniFormat)
    {
        settings.setValue(QStringLiteral("switchHost"), QStringLiteral("127.0.0.1"));
        test::onlyVirtualGamepads();
        GamepadServiceOptions options;
        options.reader.sysInput = dir.filePath(QStringLiteral("sys"));
        options.reader.devInput = dir.filePath(QStringLiteral("dev"));
        session.emplace(settings, SysBotBaseOptions {sim.console->port(), dir.path()});
        pad.emplace(*session);
        gamepads.emplace(*pad, settings, options);
    }

    bool start()
    {
        session->setEnabled(true);
        session->connect();
        gamepads->start();
        if (!waitUntil([&] { return session->titleID().has_value(); }, 5000)) {
            std::fprintf(stderr, "no connection to the simulated console\n");
            return false;
        }
        padThread = threadNamed("tovrin.gamepad").value_or(0);
        if (padThread == 0) {
            std::fprintf(stderr, "no controller thread\n");
            return false;
        }
        return true;
    }

    // Runs the event loop for the given time and reports what the two threads spent.
    void measure(const char *what, double seconds, const std::function<void()> &during = {})
    {
        std::atomic<bool> done {false};
        std::atomic<pid_t> driverTid {0};
        std::thread driver;
        if (during)
            driver = std::thread([&] {
                driverTid = gettid();
                while (!done.load())
                    during();
            });
        while (during && driverTid.load() == 0) { }
        const std::vector<pid_t> known {padThread, gettid(), driverTid.load()};
        const ThreadUse padBefore = use(padThread);
        const ThreadUse guiBefore = use(gettid());
        const ThreadUse othersBefore = othersUse(known);
        const auto start = Clock::now();
        // The event loop sleeps until something happens: no poll timer of ours in the figures.
        QEventLoop loop;
        QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const ThreadUse padAfter = use(padThread);
        const ThreadUse guiAfter = use(gettid());
        const ThreadUse othersAfter = othersUse(known);
        done = true;
        if (driver.joinable())
            driver.join();
        const auto report = [wall](const char *name, ThreadUse before, ThreadUse after) {
            std::printf("  %-18s CPU %5.2f %% of a core, %7.1f wake-ups/s\n", name,
                (after.cpu - before.cpu) * 100 / wall, double(after.switches - before.switches) / wall);
        };
        std::printf("%s, %.0f s:\n", what, wall);
        report("controller thread", padBefore, padAfter);
        report("GUI thread", guiBefore, guiAfter);
        report("other threads", othersBefore, othersAfter);
    }

    ConsoleThread sim;
    QTemporaryDir dir;
    QSettings settings;
    std::optional<SysBotBase> session;
    std::optional<PadState> pad;
    std::optional<GamepadService> gamepads;
    pid_t padThread = 0;
};

int latency()
{
    constexpr int changes = 2000;
    Rig rig;
    LineStamps stamps(rig.sim.console, "press", changes);
    LineStamps releases(rig.sim.console, "release", changes);
    if (!rig.start())
        return 1;
    std::vector<Clock::time_point> changed(changes);
    std::atomic<bool> finished {false};
    // The controller is worked from a thread of its own, so the GUI thread waits in its event loop
    // as it does for a real controller.
    std::thread driver([&] {
        test::VirtualGamepad pad(*rig.gamepads);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stamps.counting = releases.counting = true;
        // Sleeps between changes, never spins: on a small machine a spinning thread would take the
        // core the path under measurement needs.
        for (int i = 0; i < changes; ++i) {
            changed[std::size_t(i)] = Clock::now();
            pad.button(SDL_CONTROLLER_BUTTON_A, i % 2 == 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        finished = true;
    });
    waitUntil([&] { return finished.load(); }, 60000);
    driver.join();

    std::vector<double> micros;
    for (int i = 0; i < changes; ++i) {
        const LineStamps &lines = i % 2 == 0 ? stamps : releases;
        if (i / 2 >= lines.seen())
            break;
        micros.push_back(
            std::chrono::duration<double, std::micro>(lines.handled(i / 2) - changed[std::size_t(i)]).count());
    }
    std::printf("controller button to console line, %zu changes: p50 %.0f us, p90 %.0f us, p99 %.0f us, max %.0f us\n",
        micros.size(), percentile(micros, 0.5), percentile(micros, 0.9), percentile(micros, 0.99),
        percentile(micros, 1.0));
    return micros.size() == std::size_t(changes) ? 0 : 1;
}

int idle(double seconds)
{
    Rig rig;
    if (!rig.start())
        return 1;
    rig.measure("no controller", seconds);
    std::optional<test::VirtualGamepad> pad;
    std::thread([&] { pad.emplace(*rig.gamepads); }).join();
    waitUntil([&] { return rig.gamepads->count() == 1; }, 2000);
    rig.measure("one controller at rest", seconds);
    std::thread([&] { pad.reset(); }).join();
    return 0;
}

int stream(double seconds)
{
    Rig rig;
    LineStamps sticks(rig.sim.console, "setStick", 1 << 20);
    if (!rig.start())
        return 1;
    std::optional<test::VirtualGamepad> pad;
    std::thread([&] { pad.emplace(*rig.gamepads); }).join();
    waitUntil([&] { return rig.gamepads->count() == 1; }, 2000);

    // One move a millisecond, on a schedule, sweeping the stick around.
    sticks.counting = true;
    auto next = Clock::now();
    int moves = 0;
    rig.measure("one controller streaming its stick at 1 kHz", seconds, [&] {
        const double angle = moves * 0.01;
        pad->stick(SDL_CONTROLLER_AXIS_LEFTX, qint16(30000 * std::cos(angle)), qint16(30000 * std::sin(angle)));
        ++moves;
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
    });
    sticks.counting = false;
    std::printf("  %d moves sent, %d stick lines handled by the console: %.1f lines/s\n", moves, sticks.seen(),
        sticks.seen() / seconds);
    std::thread([&] { pad.reset(); }).join();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    double seconds = 10;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--seconds")); at >= 0 && at + 1 < arguments.size()) {
        seconds = arguments.at(at + 1).toDouble();
        arguments.remove(at, 2);
    }
    const QString only = arguments.value(0);
    int failures = 0;
    if (only.isEmpty() || only == QStringLiteral("latency"))
        failures += latency();
    if (only.isEmpty() || only == QStringLiteral("idle"))
        failures += idle(seconds);
    if (only.isEmpty() || only == QStringLiteral("stream"))
        failures += stream(seconds);
    return failures == 0 ? 0 : 1;
}
