// Game controllers, measured with SDL's virtual controller through the gamepad service, the pad and
// the console session to the simulated console on a thread of its own (loopback). SDL's virtual
// controllers exist only inside the process that makes them, and without /dev/uinput no device a
// separate tovrin could open can be made: so the whole application runs in this process instead,
// TovrinApp with its window shown on the offscreen platform (its settings, buses and keyboard
// backends replaced by private ones, as the application tests do). --no-window
// leaves the window and the rest of the application out (session, pad and gamepad service only),
// to tell their share apart.
//   latency  a button changed on the controller to its line handled by the console (2,000 changes,
//            2 ms apart, from a thread of their own), p50/p90/p99/max in microseconds;
//   idle     CPU and wake-ups of the controller thread and the GUI thread with no controller
//            attached, then with one attached and at rest;
//   stream   the same while the controller's stick moves at 1 kHz, the stick lines per second the
//            console handles and the frames per second the window draws.
// A virtual controller is never polled: like a real one, whose device node wakes the controller
// thread, it wakes that thread with each report (an SDL event queued with the change).
// Usage: bench_gamepad [latency|idle|stream] [--seconds N] [--no-window]
#include "BenchSupport.h"
#include "LoopbackEnvironment.h"
#include "VirtualGamepad.h"
#include "app/TovrinApp.h"
#include "console/SysBotBase.h"
#include "gamepad/GamepadService.h"
#include "model/PadState.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QQuickWindow>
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

using bench::ThreadUse;

ThreadUse use(pid_t tid)
{
    return bench::threadUse(getpid(), tid);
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

// The application's side on this (the GUI) thread, connected to the simulated console: the whole
// application with its window, or session, pad and gamepad service alone.
struct Rig
{
    explicit Rig(bool window) : settings(dir.filePath(QStringLiteral("tovrin.conf")), QSettings::IniFormat)
    {
        test::onlyVirtualGamepads();
        GamepadServiceOptions options;
        options.reader.sysInput = dir.filePath(QStringLiteral("sys"));
        options.reader.devInput = dir.filePath(QStringLiteral("dev"));
        if (!window) {
            settings.setValue(QStringLiteral("switchHost"), QStringLiteral("127.0.0.1"));
            session.emplace(settings, SysBotBaseOptions {sim.console->port(), dir.path()});
            pad.emplace(*session);
            bareGamepads.emplace(*pad, settings, options);
            return;
        }
        // As the user left it: linked to the console at 127.0.0.1.
        auto saved = std::make_unique<QSettings>(dir.filePath(QStringLiteral("app.conf")), QSettings::IniFormat);
        saved->setValue(QStringLiteral("linked"), true);
        saved->setValue(QStringLiteral("switchHost"), QStringLiteral("127.0.0.1"));
        AppEnvironment environment = test::loopbackEnvironment(sim.console->port(), dir.path());
        environment.gamepads = options;
        app = std::make_unique<TovrinApp>(std::move(saved), std::move(environment));
        if (app->window())
            QObject::connect(app->window(), &QQuickWindow::frameSwapped, app->window(), [this] { ++frames; });
    }

    // Read from the bench's thread: the application's fronts, or the bare service itself.
    bool reading() const { return app ? app->delegate().model().gamepads()->reading() : bareGamepads->reading(); }
    int count() const { return app ? app->delegate().model().gamepads()->count() : bareGamepads->count(); }
    bool linked() const
    {
        return app ? app->delegate().model().console()->version().has_value() : session->version().has_value();
    }
    // A virtual controller, made on the calling thread once the service reads controllers.
    void plugIn(std::optional<test::VirtualGamepad> &controller)
    {
        if (app)
            controller.emplace(*app->delegate().model().gamepads());
        else
            controller.emplace(*bareGamepads);
    }

    bool start()
    {
        if (app) {
            if (!app->window()) {
                std::fprintf(stderr, "the window did not load\n");
                return false;
            }
        } else {
            session->setEnabled(true);
            session->connect();
            bareGamepads->start();
        }
        if (!waitUntil([&] { return linked(); }, 5000)) {
            std::fprintf(stderr, "no connection to the simulated console\n");
            return false;
        }
        // Virtual controllers are made on threads of their own, once SDL runs.
        if (!waitUntil([&] { return reading(); }, 5000)) {
            std::fprintf(stderr, "the controllers are not read\n");
            return false;
        }
        controllerThread = threadNamed("tovrin.gamepad").value_or(0);
        if (controllerThread == 0) {
            std::fprintf(stderr, "no controller thread\n");
            return false;
        }
        // The window's first frames are drawn.
        waitUntil([] { return false; }, 500);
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
        // The application's input path has a thread of its own; the bare service runs on this one.
        const pid_t inputThread = app ? threadNamed("tovrin.input").value_or(0) : 0;
        const std::vector<pid_t> known {controllerThread, gettid(), driverTid.load(), inputThread};
        const ThreadUse padBefore = use(controllerThread);
        const ThreadUse guiBefore = use(gettid());
        const ThreadUse inputBefore = inputThread ? use(inputThread) : ThreadUse {};
        const ThreadUse othersBefore = othersUse(known);
        const long framesBefore = frames;
        const auto start = Clock::now();
        // The event loop sleeps until something happens: no poll timer of ours in the figures.
        QEventLoop loop;
        QTimer::singleShot(int(seconds * 1000), &loop, &QEventLoop::quit);
        loop.exec();
        const double wall = std::chrono::duration<double>(Clock::now() - start).count();
        const ThreadUse padAfter = use(controllerThread);
        const ThreadUse guiAfter = use(gettid());
        const ThreadUse inputAfter = inputThread ? use(inputThread) : ThreadUse {};
        const ThreadUse othersAfter = othersUse(known);
        done = true;
        if (driver.joinable())
            driver.join();
        const auto report = [wall](const char *name, ThreadUse before, ThreadUse after) {
            std::printf("  %-18s CPU %5.2f %% of a core, %7.1f wake-ups/s\n", name,
                (after.cpu - before.cpu) * 100 / wall, double(after.switches - before.switches) / wall);
        };
        std::printf("%s, %.0f s, %s:\n", what, wall,
            app ? "the application with its window shown (offscreen)" : "session, pad and gamepad service only");
        report("controller thread", padBefore, padAfter);
        report("GUI thread", guiBefore, guiAfter);
        if (inputThread)
            report("input thread", inputBefore, inputAfter);
        report("other threads", othersBefore, othersAfter);
        if (app)
            std::printf("  window             %5.1f frames/s\n", double(frames - framesBefore) / wall);
    }

    ConsoleThread sim;
    QTemporaryDir dir;
    QSettings settings;
    std::optional<SysBotBase> session;
    std::optional<PadState> pad;
    std::optional<GamepadService> bareGamepads;
    std::unique_ptr<TovrinApp> app;
    pid_t controllerThread = 0;
    long frames = 0;
};

int latency(bool window)
{
    constexpr int changes = 2000;
    Rig rig(window);
    LineStamps stamps(rig.sim.console, "press", changes);
    LineStamps releases(rig.sim.console, "release", changes);
    if (!rig.start())
        return 1;
    std::vector<Clock::time_point> changed(changes);
    std::atomic<bool> finished {false};
    // The controller is worked from a thread of its own, so the GUI thread waits in its event loop
    // as it does for a real controller.
    std::thread driver([&] {
        std::optional<test::VirtualGamepad> plugged;
        rig.plugIn(plugged);
        test::VirtualGamepad &controller = *plugged;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        stamps.counting = releases.counting = true;
        // Sleeps between changes, never spins: on a small machine a spinning thread would take the
        // core the path under measurement needs.
        for (int i = 0; i < changes; ++i) {
            changed[std::size_t(i)] = Clock::now();
            controller.button(SDL_CONTROLLER_BUTTON_A, i % 2 == 0, test::VirtualGamepad::Delivery::sent);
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

int idle(double seconds, bool window)
{
    Rig rig(window);
    if (!rig.start())
        return 1;
    rig.measure("no controller", seconds);
    std::optional<test::VirtualGamepad> controller;
    std::thread([&] { rig.plugIn(controller); }).join();
    waitUntil([&] { return rig.count() == 1; }, 2000);
    rig.measure("one controller at rest", seconds);
    std::thread([&] { controller.reset(); }).join();
    return 0;
}

int stream(double seconds, bool window)
{
    Rig rig(window);
    LineStamps sticks(rig.sim.console, "setStick", 1 << 20);
    if (!rig.start())
        return 1;
    std::optional<test::VirtualGamepad> controller;
    std::thread([&] { rig.plugIn(controller); }).join();
    waitUntil([&] { return rig.count() == 1; }, 2000);

    // One move a millisecond, on a schedule, sweeping the stick around.
    sticks.counting = true;
    auto next = Clock::now();
    int moves = 0;
    rig.measure("one controller streaming its stick at 1 kHz", seconds, [&] {
        const double angle = moves * 0.01;
        controller->stick(SDL_CONTROLLER_AXIS_LEFTX, qint16(30000 * std::cos(angle)), qint16(30000 * std::sin(angle)),
            test::VirtualGamepad::Delivery::sent);
        ++moves;
        next += std::chrono::milliseconds(1);
        std::this_thread::sleep_until(next);
    });
    sticks.counting = false;
    std::printf("  %d moves sent, %d stick lines handled by the console: %.1f lines/s\n", moves, sticks.seen(),
        sticks.seen() / seconds);
    std::thread([&] { controller.reset(); }).join();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QStringList arguments = app.arguments().mid(1);
    double seconds = 10;
    if (const qsizetype at = arguments.indexOf(QStringLiteral("--seconds")); at >= 0 && at + 1 < arguments.size()) {
        seconds = std::clamp(arguments.at(at + 1).toDouble(), 1.0, 600.0);
        arguments.remove(at, 2);
    }
    const bool window = arguments.removeAll(QStringLiteral("--no-window")) == 0;
    const QString only = arguments.value(0);
    int failures = 0;
    if (only.isEmpty() || only == QStringLiteral("latency"))
        failures += latency(window);
    if (only.isEmpty() || only == QStringLiteral("idle"))
        failures += idle(seconds, window);
    if (only.isEmpty() || only == QStringLiteral("stream"))
        failures += stream(seconds, window);
    return failures == 0 ? 0 : 1;
}
