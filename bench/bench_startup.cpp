// Start-up and idle cost of the tovrin executable, each run in this benchmark's own network
// namespace (root) with a temporary HOME and a simulated console on 127.0.0.1:6000:
//   start -> phone server listening (port 8787 accepts), median of several runs;
//   start -> main window's first frame (in-process TovrinApp under offscreen), median;
//   resident memory after start; CPU time over an idle minute while linked.
// Usage: bench_startup [--runs N] [--idle-seconds N]
#include "FakeCaptureBackend.h"
#include "NetnsFixture.h"
#include "SimulatedConsole.h"
#include "app/AppModel.h"
#include "app/TovrinApp.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QQuickWindow>
#include <QSettings>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <unistd.h>

using namespace tovrin;

namespace {

// Takes the vector by value, so sorting leaves the caller's order alone. The list must not be
// empty, which callers check first. An even count yields the upper middle value: 1, 2, 3, 4 gives
// 3, not 2.5.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Polls done while running this process's Qt events, so in-process objects keep working during the
// wait. done is called at least once, and the limit is checked only between calls, so a slow done
// can overrun ms.
bool spinUntil(const std::function<bool()> &done, int ms)
{
    QElapsedTimer clock;
    clock.start();
    while (!done()) {
        if (clock.elapsed() > ms)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Gives the child the caller's environment with its home and configuration moved into the
// temporary directory. The config folder here must match the path saveSettings writes to, or the
// child would not find those settings.
QProcessEnvironment environmentFor(const QTemporaryDir &home)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), home.path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    return environment;
}

// The local QSettings writes its file when destroyed on return, so the settings are on disk before
// the caller starts the process.
void saveSettings(const QTemporaryDir &home, bool linked)
{
    QSettings saved(home.filePath(QStringLiteral("config/ostrelle/tovrin.conf")), QSettings::IniFormat);
    saved.setValue(QStringLiteral("linked"), linked);
    saved.setValue(QStringLiteral("switchHost"), QStringLiteral("127.0.0.1"));
}

// Reads one number from /proc status. field includes the colon: with "VmRSS:", a line holding
// "51200 kB" after it returns 51200. Returns -1 if the file can't be opened or has no such line.
long statusKb(qint64 pid, const char *field)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLong();
    }
    return -1;
}

// User plus system CPU time the process has used since it started, or -1 if its stat file can't be
// opened. Callers subtract two readings to get the cost of an interval.
double cpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray text = stat.readAll();
    // Fields after the command name, which may hold spaces, start past the last ')'.
    const QByteArrayList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    // Index 0 is the process state, the third field of stat, so 11 and 12 are utime and stime, in
    // clock ticks. At 100 ticks a second, 150 and 50 give 2.0 s.
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

void processRuns(int runs, int idleSeconds)
{
    sim::SimulatedConsole console;
    console.setPaceMs(0);
    if (!console.listen(QHostAddress::LocalHost, 6000)) {
        std::fprintf(stderr, "simulated console: %s\n", qPrintable(console.errorString()));
        return;
    }
    std::vector<double> listening;
    std::vector<double> rssKb;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir home;
        // Unlinked, unlike the idle measurement further down.
        saveSettings(home, false);
        QProcess tovrin;
        tovrin.setProcessEnvironment(environmentFor(home));
        // Started before the process is launched, so the figure includes creating and loading it.
        QElapsedTimer clock;
        clock.start();
        tovrin.start(QStringLiteral(TOVRIN_APP_PATH), {});
        // Each attempt uses a fresh socket and waits at most 20 ms, so the polling adds little to
        // the measured time.
        const bool up = spinUntil(
            [] {
                QTcpSocket probe;
                probe.connectToHost(QHostAddress::LocalHost, 8787);
                return probe.waitForConnected(20);
            },
            10000);
        if (!up) {
            std::fprintf(stderr, "run %d: the phone server never listened\n", run);
            continue;
        }
        listening.push_back(double(clock.nsecsElapsed()) / 1e6);
        QThread::msleep(1000);
        rssKb.push_back(double(statusKb(tovrin.processId(), "VmRSS:")));
        ::kill(pid_t(tovrin.processId()), SIGTERM);
        // The old process has to release port 8787 before the next run, or the next probe could
        // connect to it and report too short a time.
        tovrin.waitForFinished(5000);
    }
    if (!listening.empty())
        std::printf("start -> phone server listening: median %.1f ms over %zu runs (min %.1f, max %.1f)\n",
            median(listening), listening.size(), *std::min_element(listening.begin(), listening.end()),
            *std::max_element(listening.begin(), listening.end()));
    if (!rssKb.empty())
        std::printf("resident memory 1 s after start: median %.1f MiB\n", median(rssKb) / 1024);

    // Idle while linked and connected: only the heartbeat should cost anything.
    QTemporaryDir home;
    saveSettings(home, true);
    QProcess tovrin;
    tovrin.setProcessEnvironment(environmentFor(home));
    tovrin.start(QStringLiteral(TOVRIN_APP_PATH), {});
    // Waiting through spinUntil runs the event loop here, which the console in this process needs
    // to take the connection.
    if (!spinUntil([&] { return console.clientCount() > 0; }, 10000)) {
        std::fprintf(stderr, "tovrin never connected to the simulated console\n");
        return;
    }
    // Leaves the work of starting and connecting out of the first CPU reading.
    QThread::msleep(2000);
    const double before = cpuSeconds(tovrin.processId());
    // The condition is never true, so this lasts the full interval. Unlike a sleep, it keeps
    // events flowing for the simulated console while the child idles.
    spinUntil([] { return false; }, idleSeconds * 1000);
    const double after = cpuSeconds(tovrin.processId());
    // For example, 0.12 s of CPU over 60 s prints as 120 ms and 0.200 %. The client count tells
    // whether the link was still up at the end of the interval.
    std::printf("idle %d s, linked to the simulated console: CPU %.0f ms (%.3f %%), still connected: %s\n", idleSeconds,
        (after - before) * 1000, (after - before) * 100 / idleSeconds, console.clientCount() > 0 ? "yes" : "no");
    ::kill(pid_t(tovrin.processId()), SIGTERM);
    tovrin.waitForFinished(5000);
}

// Builds the application inside this process with fake backends, so the time leaves out process
// creation and library loading, which processRuns includes.
void windowRuns(int runs)
{
    std::vector<double> shown;
    for (int run = 0; run < runs; ++run) {
        QTemporaryDir home;
        AppEnvironment environment;
        environment.console = {6000, home.path()};
        environment.publisher = std::make_unique<NullDnsSdPublisher>();
        environment.keyboardBackends = std::make_unique<FakeCaptureBackends>();
        // Never the machine's logind or desktop portal.
        environment.systemBus = environment.sessionBus = QDBusConnection(QStringLiteral("tovrin.nobus"));
        // Port 0 lets the system pick a free port, so runs don't depend on a fixed one.
        environment.phone.httpPort = 0;
        environment.phone.webSocketPort = 0;
        // Begins after the fakes and settings directory are ready, so only construction and the
        // first frame are timed.
        QElapsedTimer clock;
        clock.start();
        TovrinApp app(std::make_unique<QSettings>(home.filePath(QStringLiteral("tovrin.conf")), QSettings::IniFormat),
            std::move(environment));
        bool framed = false;
        if (app.window())
            QObject::connect(app.window(), &QQuickWindow::frameSwapped, [&] { framed = true; });
        // A run with no window or no frame within 5 s adds no sample, so the printed run count can
        // be below the requested one.
        if (spinUntil([&] { return framed; }, 5000))
            shown.push_back(double(clock.nsecsElapsed()) / 1e6);
    }
    if (!shown.empty())
        std::printf("TovrinApp constructed -> main window's first frame (offscreen): median %.1f ms over %zu runs\n",
            median(shown), shown.size());
}

} // namespace

int main(int argc, char **argv)
{
    // Comes before QApplication because a Linux network namespace belongs to the calling thread
    // and is inherited by threads and processes created afterwards.
    const QString problem = test::enterOwnNetworkNamespace();
    // Qt picks its platform plugin while constructing QApplication, so this must be set first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "needs root for a network namespace of its own: %s\n", qPrintable(problem));
        return 1;
    }
    const QStringList args = application.arguments();
    // Returns the fallback when the option is absent or is the last argument. Otherwise the value
    // is clamped: "--runs 500" gives 50, and text that isn't a number parses as 0 and becomes the
    // lower limit, 1.
    const auto option = [&](const char *name, int fallback, int low, int high) {
        const qsizetype at = args.indexOf(QLatin1StringView(name));
        return at > 0 && at + 1 < args.size() ? std::clamp(args[at + 1].toInt(), low, high) : fallback;
    };
    const int runs = option("--runs", 7, 1, 50);
    windowRuns(runs);
    processRuns(runs, option("--idle-seconds", 60, 1, 600));
    return 0;
}
