// Per-event cost of the evdev path on a replayed stream of key frames (MSC_SCAN, EV_KEY,
// SYN_REPORT, as a USB keyboard sends them), through the fake device layer:
//   engine: one thread, from the read to the pass-through write on the virtual keyboard, or to
//           the PadState line for a swallowed key;
//   thread: the backend as the application runs it, from the keyboard's event (its fd becomes
//           readable) to the write on the device thread, or to the PadState line on this (GUI)
//           thread after the queued delivery.
// Usage: bench_evdev [rounds] [gap]   (rounds of the stream, default 1000; microseconds between
// keys on the threaded path, default 1000; 0 sends them back to back)
#include "FakeEvdevDeviceLayer.h"
#include "keyboard/CaptureCore.h"
#include "keyboard/KeyCodes.h"
#include "keyboard/KeyMap.h"
#include "keyboard/KeyboardCapture.h"
#include "keyboard/backends/PlatformCaptureBackends.h"
#include "keyboard/backends/evdev/EvdevEngine.h"
#include "model/PadState.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

using namespace tovrin;

namespace {

using Clock = std::chrono::steady_clock;

// A bit of play and a bit of typing elsewhere, capture on: stick keys with slow, a button, and
// unbound letters, Super and Print that pass through.
const std::vector<std::pair<quint16, qint32>> stream = {
    {KEY_W, 1},
    {KEY_D, 1},
    {KEY_LEFTSHIFT, 1},
    {KEY_K, 1},
    {KEY_K, 0},
    {KEY_LEFTSHIFT, 0},
    {KEY_D, 0},
    {KEY_W, 0},
    {KEY_T, 1},
    {KEY_T, 0},
    {KEY_Y, 1},
    {KEY_Y, 0},
    {KEY_SPACE, 1},
    {KEY_SPACE, 0},
    {KEY_LEFTMETA, 1},
    {KEY_W, 1},
    {KEY_W, 0},
    {KEY_LEFTMETA, 0},
    {KEY_SYSRQ, 1},
    {KEY_SYSRQ, 0},
    {KEY_A, 1},
    {KEY_S, 1},
    {KEY_A, 0},
    {KEY_S, 0},
};

class TimedOutput final : public PadOutput
{
public:
    void send(QByteArrayView) override { at = Clock::now(); }
    Clock::time_point at;
};

struct Samples
{
    const char *what;
    std::vector<double> micros;

    void add(Clock::time_point from, Clock::time_point to)
    {
        micros.push_back(std::chrono::duration<double, std::micro>(to - from).count());
    }
    void report()
    {
        if (micros.empty())
            return;
        std::sort(micros.begin(), micros.end());
        const auto at = [&](double q) { return micros[std::min(micros.size() - 1, std::size_t(q * micros.size()))]; };
        std::printf("%-28s n=%-7zu p50 %7.2f us  p99 %7.2f us  max %8.2f us\n", what, micros.size(), at(0.5), at(0.99),
            micros.back());
    }
};

void engine(int rounds)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("bench.conf")), QSettings::IniFormat);
    KeyMap keymap(settings);
    TimedOutput output;
    PadState pad(output);
    CaptureCore core(keymap, pad);
    core.setCapturing(true);

    FakeEvdevDeviceLayer layer;
    auto keyboard = layer.plug("bench");
    EvdevEngine engine(layer, [&](const KeyEvent &event) { core.handle(event); });
    engine.setPolicy(CapturePolicy::of(keymap, true, false));
    if (!engine.open()) {
        std::fprintf(stderr, "the engine did not open\n");
        std::exit(1);
    }
    Clock::time_point written;
    layer.virtualKeyboard()->setWriteHook([&](const FakeEvdevVirtualKeyboard::Written &w) {
        if (w.type == EV_KEY)
            written = Clock::now();
    });
    const int id = engine.watches().back().id;

    Samples pass {"engine: read to write", {}};
    Samples swallow {"engine: read to PadState", {}};
    for (int round = 0; round < rounds; ++round) {
        for (const auto &[code, value] : stream) {
            keyboard->key(code, value);
            written = {};
            output.at = {};
            const auto start = Clock::now();
            engine.service(id);
            if (written != Clock::time_point {})
                pass.add(start, written);
            else if (output.at != Clock::time_point {})
                swallow.add(start, output.at);
        }
        // Keep the log from growing without end.
        layer.virtualKeyboard()->clear();
    }
    pass.report();
    swallow.report();
}

int thread(int rounds, std::chrono::microseconds gap)
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(QStringLiteral("bench.conf")), QSettings::IniFormat);
    KeyMap keymap(settings);
    TimedOutput output;
    PadState pad(output);
    auto layer = std::make_shared<FakeEvdevDeviceLayer>();
    auto keyboard = layer->plug("bench");
    KeyboardCapture capture(pad, keymap,
        std::make_unique<PlatformCaptureBackends>([layer] { return FakeEvdevDeviceLayer::sharing(layer); }));
    capture.start();
    if (!capture.hasTap()) {
        std::fprintf(stderr, "the evdev backend did not start\n");
        return 1;
    }
    capture.setCapturing(true);
    std::atomic<Clock::rep> written {0};
    layer->virtualKeyboard()->setWriteHook([&](const FakeEvdevVirtualKeyboard::Written &w) {
        if (w.type == EV_KEY)
            written.store(Clock::now().time_since_epoch().count(), std::memory_order_release);
    });

    // Keeps the waits below waking up even if nothing arrives.
    QTimer tick;
    tick.start(50);

    Samples pass {"thread: event to write", {}};
    Samples swallow {"thread: event to PadState", {}};
    for (int round = 0; round < rounds; ++round) {
        for (const auto &[code, value] : stream) {
            written = 0;
            output.at = {};
            const auto start = Clock::now();
            keyboard->key(code, value);
            // Every key of the stream ends in one of the two, within far less than this. A key
            // without a macOS code is never posted: nothing would wake this thread for it.
            const bool posted = macKeyCodeFromEvdev(code).has_value();
            QElapsedTimer guard;
            guard.start();
            while (written.load(std::memory_order_acquire) == 0 && output.at == Clock::time_point {}
                && guard.elapsed() < 2000) {
                if (posted)
                    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
                else
                    std::this_thread::yield();
            }
            if (const auto at = written.load(std::memory_order_acquire))
                pass.add(start, Clock::time_point(Clock::duration(at)));
            else if (output.at != Clock::time_point {})
                swallow.add(start, output.at);
            else {
                std::fprintf(stderr, "key %u %d went nowhere\n", unsigned(code), int(value));
                return 1;
            }
            // The observed event of a passed key reaches the GUI thread too; let it land before
            // the next key so that its cost is not counted there.
            QCoreApplication::processEvents(QEventLoop::AllEvents);
            // Keys come sparsely: between them the threads sleep, and waking them is part of
            // the price.
            std::this_thread::sleep_for(gap);
        }
        layer->virtualKeyboard()->clear();
    }
    pass.report();
    swallow.report();
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 1000;
    const std::chrono::microseconds gap(argc > 2 ? std::max(0, std::atoi(argv[2])) : 1000);
    engine(rounds);
    return thread(rounds, gap);
}
