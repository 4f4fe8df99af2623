// Cost of one capture decision per key event (the core with a real key map and pad, the output a
// sink that only counts). With X11 and XTest, under an Xvfb of the benchmark's own:
//   --x11 [ROUNDS [GAP_MS]]    an XTest key to its line handled by the simulated console, through
//                              the built tovrin program as a user starts it (TovrinProcess.h): its
//                              window on the Xvfb, linked to the console on 127.0.0.1:6000 (run it
//                              under scripts/in-netns.sh), capture turned on by its chord, next to
//                              a plain loopback hop timed in the same run, interleaved; CPU and
//                              wake-ups of its GUI thread per key event; one key event every
//                              GAP_MS (20) milliseconds;
//   --x11-in-process [ROUNDS]  the capture alone in this process: XTest key to PadState change.
#include "PadRig.h"
#include "keyboard/CaptureCore.h"
#include "keyboard/KeyMap.h"
#include "model/PadState.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QSettings>
#include <QTemporaryDir>

#include <cstdio>
#include <memory>
#include <string_view>

#ifdef TOVRIN_BENCH_X11
#include "BenchSupport.h"
#include "TovrinProcess.h"
#include "keyboard/KeyboardCapture.h"
#include "keyboard/backends/PlatformCaptureBackends.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include "X11TestSupport.h"
#endif

using namespace tovrin;

namespace {

class CountingOutput final : public PadOutput
{
public:
    void send(QByteArrayView line) override { bytes += line.size(); }
    qsizetype bytes = 0;
};

using K = KeyEvent::Kind;

constexpr KeyEvent event(quint16 key, K kind, quint64 flags = 0)
{
    return KeyEvent {key, kind, flags};
}

// A key map of the classic preset in a throw-away settings file, a pad, a capturing core.
QTemporaryDir scratch;

struct Rig : test::PadRig<CountingOutput>
{
    Rig() : PadRig(scratch.filePath(QStringLiteral("bench.conf"))) { core.setCapturing(true); }

    CaptureCore core {keymap, pad};
};

void stickKey(benchmark::State &state)
{
    Rig rig;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.core.handle(event(MacKey::w, K::down)));
        benchmark::DoNotOptimize(rig.core.handle(event(MacKey::w, K::up)));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(stickKey);

void buttonKey(benchmark::State &state)
{
    Rig rig;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.core.handle(event(MacKey::k, K::down)));
        benchmark::DoNotOptimize(rig.core.handle(event(MacKey::k, K::up)));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(buttonKey);

void diagonalWithSlow(benchmark::State &state)
{
    // Three keys held, every event sums them all.
    Rig rig;
    rig.core.handle(event(MacKey::w, K::down));
    rig.core.handle(event(MacKey::leftShift, K::down, EventFlags::shift));
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.core.handle(event(MacKey::d, K::down, EventFlags::shift)));
        benchmark::DoNotOptimize(rig.core.handle(event(MacKey::d, K::up, EventFlags::shift)));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(diagonalWithSlow);

void unmappedKey(benchmark::State &state)
{
    // The common case for every other application's typing: looked up and let through.
    Rig rig;
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.core.handle(event(7, K::down)));
        benchmark::DoNotOptimize(rig.core.handle(event(7, K::up)));
    }
    state.SetItemsProcessed(state.iterations() * 2);
}
BENCHMARK(unmappedKey);

void repeat(benchmark::State &state)
{
    Rig rig;
    rig.core.handle(event(MacKey::w, K::down));
    for (auto _ : state)
        benchmark::DoNotOptimize(rig.core.handle(event(MacKey::w, K::repeat)));
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(repeat);

// Fixed-count loops for instruction counting under callgrind (--toggle-collect=<name>).
constexpr int fixedPairs = 100000;

extern "C" __attribute__((noinline)) void tovrinFixedKeyStick(CaptureCore &core)
{
    for (int i = 0; i < fixedPairs; ++i) {
        core.handle(event(MacKey::w, K::down));
        core.handle(event(MacKey::w, K::up));
    }
}

extern "C" __attribute__((noinline)) void tovrinFixedKeyButton(CaptureCore &core)
{
    for (int i = 0; i < fixedPairs; ++i) {
        core.handle(event(MacKey::k, K::down));
        core.handle(event(MacKey::k, K::up));
    }
}

extern "C" __attribute__((noinline)) void tovrinFixedKeyPass(CaptureCore &core)
{
    for (int i = 0; i < fixedPairs; ++i) {
        core.handle(event(7, K::down));
        core.handle(event(7, K::up));
    }
}

#ifdef TOVRIN_BENCH_X11
using Clock = std::chrono::steady_clock;

// Between one key event and the next: a fast player's rate, 25 keys pressed and released a second.
constexpr int keyGapMs = 20;

// X keycodes of the server's default (evdev, us) keymap.
constexpr int xKeyW = 25;
constexpr int xKeyGrave = 49;
constexpr int xKeyControl = 37;

// XTest press of W to its line at the console, and release to the centring line, through the
// whole program.
int x11Program(int rounds, std::chrono::microseconds interval)
{
    test::XvfbServer server;
    if (const QString error = server.start(); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    bench::ConsoleThread sim(6000);
    bench::LineStamps lines(sim.console, "setStick", 2 * rounds + 4);
    bench::Stamps hopStamps(2 * rounds);
    bench::HopReceiver *hopReceiver = nullptr;
    sim.run([&] { hopReceiver = new bench::HopReceiver(hopStamps); });
    const auto dropReceiver = qScopeGuard([&] { sim.run([&] { delete hopReceiver; }); });

    bench::TovrinProcess tovrin(server.display());
    if (const QString problem = tovrin.startLinked(sim); !problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 1;
    }

    test::X11Victim injector(server.display());
    if (!injector.isValid()) {
        std::fprintf(stderr, "cannot open the Xvfb display\n");
        return 1;
    }
    QTcpSocket hop;
    hop.connectToHost(QHostAddress(QHostAddress::LocalHost), hopReceiver->port());
    if (!hop.waitForConnected(5000)) {
        std::fprintf(stderr, "no hop connection\n");
        return 1;
    }
    hop.setSocketOption(QAbstractSocket::LowDelayOption, 1);

    // A saved link starts with capture off: its chord (Ctrl+`) turns it on, and W then moves the
    // left stick. Everything from here waits on the console's thread stamping lines, never spins.
    for (const auto &[key, down] :
        {std::pair {xKeyControl, true}, {xKeyGrave, true}, {xKeyGrave, false}, std::pair {xKeyControl, false}})
        injector.inject(key, down);
    lines.counting = true;
    int expected = 0;
    for (const bool down : {true, false}) {
        injector.inject(xKeyW, down);
        if (!lines.waitFor(++expected, Clock::now() + std::chrono::seconds(3))) {
            std::fprintf(stderr, "W made no stick line: capture did not start\n");
            return 1;
        }
    }

    std::vector<double> press;
    std::vector<double> release;
    std::vector<double> hopMicros;
    const bench::ThreadUse guiBefore = bench::threadUse(tovrin.pid(), tovrin.pid());
    const double processBefore = bench::processCpuSeconds(tovrin.pid());
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < 2 * rounds; ++i) {
        std::this_thread::sleep_until(start + i * interval);
        const double hopTook = bench::timeHop(hop, hopStamps, i);
        if (hopTook < 0) {
            std::fprintf(stderr, "hop %d never arrived\n", i);
            return 1;
        }
        hopMicros.push_back(hopTook);
        std::this_thread::sleep_until(start + i * interval + interval / 2);
        const bool down = i % 2 == 0;
        const Clock::time_point sent = Clock::now();
        injector.inject(xKeyW, down);
        if (!lines.waitFor(++expected, sent + std::chrono::seconds(2))) {
            std::fprintf(stderr, "no stick line after %s %d\n", down ? "press" : "release", i / 2);
            return 1;
        }
        (down ? press : release)
            .push_back(std::chrono::duration<double, std::micro>(lines.handled(expected - 1) - sent).count());
    }
    const bench::ThreadUse guiAfter = bench::threadUse(tovrin.pid(), tovrin.pid());
    const double processCpu = bench::processCpuSeconds(tovrin.pid()) - processBefore;

    std::vector<double> keys = press;
    keys.insert(keys.end(), release.begin(), release.end());
    std::printf("XTest key -> line handled by console, the tovrin program, its window on Xvfb, %d rounds, a key "
                "event every %lld ms, interleaved:\n",
        rounds, static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(interval).count()));
    bench::printPercentiles("press of W -> setStick LEFT 0 32767", press);
    bench::printPercentiles("release of W -> setStick LEFT 0 0", release);
    bench::printPercentiles("plain loopback hop (socket -> Qt socket)", hopMicros);
    bench::printAgainstHop("key", keys, hopMicros);
    std::printf("  per key event (kernel included): GUI thread CPU %.1f us and %.2f wake-ups, whole program CPU "
                "%.1f us (the X server's own work not included)\n",
        (guiAfter.cpu - guiBefore.cpu) * 1e6 / double(keys.size()),
        double(guiAfter.voluntary - guiBefore.voluntary) / double(keys.size()), processCpu * 1e6 / double(keys.size()));
    return 0;
}

// XTest press of W to the pad's stick moving, and release to centring, over a fresh Xvfb.
int x11Latency(int rounds)
{
    test::XvfbServer server;
    if (const QString error = server.start(); !error.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    test::X11Victim injector(server.display());
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("bench.conf")), QSettings::IniFormat);
    KeyMap keymap(settings);
    CountingOutput output;
    PadState pad(output);
    KeyboardCapture capture(pad, keymap, std::make_unique<PlatformCaptureBackends>(server.display()));
    capture.start();
    if (!capture.hasTap()) {
        std::fprintf(stderr, "the X11 backend did not start\n");
        return 1;
    }
    capture.setCapturing(true);

    bool moved = false;
    QObject::connect(&pad, &PadState::sticksChanged, [&] { moved = true; });
    // Keeps the wait below waking up even if nothing arrives.
    QTimer tick;
    tick.start(50);
    const auto waitForMove = [&] {
        QElapsedTimer guard;
        guard.start();
        while (!moved && guard.elapsed() < 2000)
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        return moved;
    };

    std::vector<double> press;
    std::vector<double> release;
    for (int i = 0; i < rounds; ++i) {
        for (const bool down : {true, false}) {
            moved = false;
            const auto start = std::chrono::steady_clock::now();
            injector.inject(25, down);
            if (!waitForMove()) {
                std::fprintf(stderr, "no stick change after %s %d\n", down ? "press" : "release", i);
                return 1;
            }
            const std::chrono::duration<double, std::micro> took = std::chrono::steady_clock::now() - start;
            (down ? press : release).push_back(took.count());
        }
    }
    const auto report = [](const char *what, std::vector<double> &samples) {
        std::sort(samples.begin(), samples.end());
        const auto at
            = [&](double q) { return samples[std::min(samples.size() - 1, std::size_t(q * samples.size()))]; };
        std::printf("%-8s n=%zu  p50 %.0f us  p99 %.0f us  max %.0f us\n", what, samples.size(), at(0.5), at(0.99),
            samples.back());
    };
    report("press", press);
    report("release", release);
    return 0;
}
#endif

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc > 1 && std::string_view(argv[1]) == "--fixed") {
        Rig rig;
        tovrinFixedKeyStick(rig.core);
        tovrinFixedKeyButton(rig.core);
        tovrinFixedKeyPass(rig.core);
        std::printf("%d pairs each; %lld bytes out\n", fixedPairs, static_cast<long long>(rig.output.bytes));
        return 0;
    }
#ifdef TOVRIN_BENCH_X11
    const int rounds = argc > 2 ? std::clamp(std::atoi(argv[2]), 10, 100000) : 500;
    if (argc > 1 && std::string_view(argv[1]) == "--x11")
        return x11Program(
            rounds, std::chrono::milliseconds(argc > 3 ? std::clamp(std::atoi(argv[3]), 2, 1000) : keyGapMs));
    if (argc > 1 && std::string_view(argv[1]) == "--x11-in-process")
        return x11Latency(rounds);
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
