// Cost of one capture decision per key event (the core with a real key map and pad, the output a
// sink that only counts), and with --x11 the whole X11 path under Xvfb: XTest key press to
// PadState change.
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
#include "keyboard/KeyboardCapture.h"
#include "keyboard/backends/PlatformCaptureBackends.h"

#include <QElapsedTimer>
#include <QTimer>

#include <algorithm>
#include <chrono>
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
    if (argc > 1 && std::string_view(argv[1]) == "--x11")
        return x11Latency(argc > 2 ? std::atoi(argv[2]) : 500);
#endif
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
