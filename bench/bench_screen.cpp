// The console's screen on the program as shipped: the built tovrin (TovrinProcess.h), linked to a
// simulated console on 127.0.0.1:6000 that takes 700 ms to send each screenshot and handles no
// other line meanwhile, as the original build does. Run under scripts/in-netns.sh.
//
//   bench_screen idle [SECONDS]   refresh "as fast as safe", nobody playing: frames a second, the
//                                 longest wait between two, and the window thread's time per
//                                 frame (against the same wait with refresh off)
//   bench_screen play [SECONDS]   a phone streaming sticks in bursts of 3 s with rests of 2 s and
//                                 pressing B during them: screenshots asked while input was held or
//                                 within 1 s of a change, and the presses' delay, refresh off
//                                 against as fast as safe
#include "PhoneRig.h"

#include <QCoreApplication>
#include <QJsonObject>

#include <chrono>
#include <cmath>
#include <cstdio>

using namespace tovrin;
using bench::percentile;
using bench::printPercentiles;
using bench::waitUntil;
using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;
using Line = sim::SimulatedConsole::Line;

namespace {

constexpr qint64 quietUs = 1'000'000;

int fail(const QString &why)
{
    std::fprintf(stderr, "bench_screen: %s\n", qPrintable(why));
    return 1;
}

// The program at a refresh rate, its window up, and a console that takes the original build's
// time over each screenshot.
struct Rig : bench::PhoneRig
{
    explicit Rig(const QString &refresh)
    {
        program.setSetting(u"screenRefresh"_s, refresh);
        console.run([&] { console.console->setScreenshotMs(sim::SimulatedConsole::defaultScreenshotMs); });
    }
};

std::vector<qint64> peeks(const QList<Line> &lines)
{
    std::vector<qint64> at;
    for (const Line &line : lines) {
        if (line.text == "pixelPeek")
            at.push_back(line.us);
    }
    return at;
}

// The window thread's CPU seconds over a wait of seconds, and the screenshots asked meanwhile.
std::pair<double, std::vector<qint64>> idleRun(const QString &refresh, int seconds)
{
    Rig rig(refresh);
    if (const QString problem = rig.start(); !problem.isEmpty()) {
        fail(problem);
        return {};
    }
    // The first screenshot of the link is not the steady state.
    waitUntil([] { return false; }, 3000);
    rig.console.run([&] { rig.console.console->clearLines(); });
    const pid_t pid = rig.program.pid();
    const double before = bench::threadUse(pid, pid).cpu;
    waitUntil([] { return false; }, seconds * 1000);
    const double cpu = bench::threadUse(pid, pid).cpu - before;
    return {cpu, peeks(rig.lines())};
}

int idle(int seconds)
{
    const auto [quietCpu, none] = idleRun(u"off"_s, seconds);
    const auto [busyCpu, at] = idleRun(u"fastest"_s, seconds);
    if (at.size() < 2)
        return fail(u"fewer than two screenshots were asked"_s);
    std::vector<double> gaps;
    for (std::size_t i = 1; i < at.size(); ++i)
        gaps.push_back(double(at[i] - at[i - 1]) / 1000.0);
    const double perFrameMs = (busyCpu - quietCpu) * 1000.0 / double(at.size());
    std::printf("idle %d s, screenshots of 700 ms each, refresh as fast as safe\n", seconds);
    std::printf("  screenshots: %zu (%.2f a second); refresh off: %zu\n", at.size(),
        double(at.size()) / double(seconds), none.size());
    std::printf("  between two: p50 %.0f ms  max %.0f ms\n", percentile(gaps, 0.5),
        *std::max_element(gaps.begin(), gaps.end()));
    std::printf("  window thread: %.1f ms CPU in %d s (refresh off: %.1f ms): %.2f ms a frame\n", busyCpu * 1000.0,
        seconds, quietCpu * 1000.0, perFrameMs);
    return 0;
}

struct PlayResult
{
    std::vector<double> presses;
    // The first input of each burst: it may find a screenshot on its way.
    std::vector<double> afterRest;
    std::size_t screenshots = 0;
    QStringList faults;
};

PlayResult playRun(const QString &refresh, int seconds)
{
    PlayResult result;
    Rig rig(refresh);
    if (const QString problem = rig.start(); !problem.isEmpty()) {
        result.faults << problem;
        return result;
    }
    // The link's own first screenshot, and then a rest like every other before the first burst.
    waitUntil([] { return false; }, 1500);
    rig.console.run([&] { rig.console.console->clearLines(); });
    waitUntil([] { return false; }, 2000);
    const Clock::time_point end = Clock::now() + std::chrono::seconds(seconds);
    int n = 0;
    while (Clock::now() < end) {
        // A burst: sticks at 60 Hz, B pressed and let go every 150 ms, each timed to its line.
        const Clock::time_point burstEnd = Clock::now() + std::chrono::seconds(3);
        bool first = true;
        while (Clock::now() < burstEnd) {
            for (const bool down : {true, false}) {
                const std::optional<double> took
                    = rig.timeToLine({{u"t"_s, down ? u"d"_s : u"u"_s}, {u"b"_s, u"B"_s}, {u"n"_s, ++n}},
                        down ? "press B" : "release B", 3000);
                if (!took) {
                    result.faults << u"a press never reached the console"_s;
                    return result;
                }
                (first ? result.afterRest : result.presses).push_back(*took);
                first = false;
                for (int frame = 0; frame < 4; ++frame) {
                    const double angle = double(n * 4 + frame) / 10.0;
                    rig.send({{u"t"_s, u"s"_s}, {u"side"_s, u"LEFT"_s}, {u"x"_s, std::cos(angle)},
                        {u"y"_s, std::sin(angle)}});
                    waitUntil([] { return false; }, 16);
                }
            }
        }
        rig.send({{u"t"_s, u"s"_s}, {u"side"_s, u"LEFT"_s}, {u"x"_s, 0}, {u"y"_s, 0}});
        waitUntil([] { return false; }, 2000);
    }
    waitUntil([] { return false; }, 500);

    // Each screenshot against the input before it, on the console's clock.
    qint64 lastChange = -quietUs;
    bool held = false;
    for (const Line &line : rig.lines()) {
        if (line.text == "press B" || line.text == "release B"
            || (line.text.startsWith("setStick LEFT") && line.text != "setStick LEFT 0 0")) {
            lastChange = line.us;
            held = line.text != "release B";
        } else if (line.text == "setStick LEFT 0 0") {
            lastChange = line.us;
            held = false;
        } else if (line.text == "pixelPeek") {
            ++result.screenshots;
            if (held)
                result.faults << u"a screenshot asked with input held"_s;
            else if (line.us - lastChange < quietUs)
                result.faults << u"a screenshot asked %1 ms after a change"_s.arg((line.us - lastChange) / 1000);
        }
    }
    return result;
}

int play(int seconds)
{
    const PlayResult off = playRun(u"off"_s, seconds);
    const PlayResult on = playRun(u"fastest"_s, seconds);
    if (off.presses.empty() || on.presses.empty())
        return fail((off.faults + on.faults).join(u"; "_s));
    std::printf("a phone playing %d s in bursts of 3 s with rests of 2 s\n", seconds);
    std::printf("  screenshots asked: refresh off %zu, as fast as safe %zu; asked against the rules: %lld\n",
        off.screenshots, on.screenshots, static_cast<long long>(on.faults.size() + off.faults.size()));
    for (const QString &fault : on.faults + off.faults)
        std::printf("    %s\n", qPrintable(fault));
    printPercentiles("press or release -> line, refresh off", off.presses);
    printPercentiles("press or release -> line, as fast as safe", on.presses);
    std::printf("  p99 added by the panel: %.1f us\n", percentile(on.presses, 0.99) - percentile(off.presses, 0.99));
    printPercentiles("first press after a rest, refresh off", off.afterRest);
    printPercentiles("first press after a rest, as fast as safe", on.afterRest);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(1);
    // Bounded: two runs of a minute at most.
    const int seconds = std::clamp(arguments.value(2, u"20"_s).toInt(), 5, 60);
    if (mode == u"idle")
        return idle(seconds);
    if (mode == u"play")
        return play(seconds);
    std::fprintf(stderr, "usage: bench_screen idle|play [SECONDS]\n");
    return 2;
}
