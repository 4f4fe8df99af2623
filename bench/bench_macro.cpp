// Turbo and macro timing on the program as shipped: the built tovrin (TovrinProcess.h), linked to
// a simulated console on 127.0.0.1:6000 whose lines carry their time in microseconds, driven by a
// phone on its WebSocket. Run under scripts/in-netns.sh.
//
//   bench_macro turbo [SECONDS]   a phone holds A as a 10 Hz turbo: presses a minute, and how far
//                                 each press and release lies from its half period (50 ms)
//   bench_macro replay [SECONDS]  a recorded-like session of SECONDS (default 60) played as a
//                                 macro: each state change's error against its time in the text
//   bench_macro stop              a macro holding A stopped by a phone: message to release line
//   bench_macro phones            a phone's presses to their lines, with and without a fast
//                                 macro playing
#include "PhoneRig.h"

#include "model/MacroScript.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QRandomGenerator>

#include <chrono>
#include <cmath>
#include <cstdio>

using namespace tovrin;
using bench::percentile;
using bench::printPercentiles;
using bench::waitUntil;
using namespace Qt::StringLiterals;

namespace {

// The program with its macros, linked, and a phone on its WebSocket; what the link's first
// exchange and the phone's arrival wrote is not measured.
struct Rig : bench::PhoneRig
{
    explicit Rig(const QList<std::pair<int, QString>> &macros = {})
    {
        for (qsizetype i = 0; i < macros.size(); ++i) {
            const QString at = u"macros/%1/"_s.arg(i + 1);
            program.setSetting(at + u"id"_s, macros[i].first);
            program.setSetting(at + u"name"_s, u"bench %1"_s.arg(macros[i].first));
            program.setSetting(at + u"text"_s, macros[i].second);
            program.setSetting(at + u"repeat"_s, 1);
        }
        if (!macros.isEmpty())
            program.setSetting(u"macros/size"_s, int(macros.size()));
    }

    QString start()
    {
        if (const QString problem = PhoneRig::start(); !problem.isEmpty())
            return problem;
        waitUntil([] { return false; }, 500);
        console.run([&] { console.console->clearLines(); });
        return {};
    }
};

int fail(const QString &why)
{
    std::fprintf(stderr, "bench_macro: %s\n", qPrintable(why));
    return 1;
}

int turbo(int seconds)
{
    Rig rig;
    if (const QString problem = rig.start(); !problem.isEmpty())
        return fail(problem);
    rig.send({{u"t"_s, u"d"_s}, {u"b"_s, u"A"_s}, {u"r"_s, 10}});
    waitUntil([] { return false; }, seconds * 1000);
    rig.send({{u"t"_s, u"u"_s}, {u"b"_s, u"A"_s}});
    waitUntil([] { return false; }, 300);

    std::vector<qint64> at;
    QByteArray last;
    for (const auto &line : rig.lines()) {
        if (line.text != "press A" && line.text != "release A")
            continue;
        if (line.text == last)
            return fail(u"two %1 in a row"_s.arg(QString::fromLatin1(line.text)));
        last = line.text;
        at.push_back(line.us);
    }
    if (at.size() < 4)
        return fail(u"the console heard no series"_s);
    // The last release is the phone letting go, off the schedule by design.
    at.pop_back();
    // Each change's distance from where the schedule puts it: start + n half periods.
    std::vector<double> offSchedule;
    std::vector<double> spacing;
    for (std::size_t i = 0; i < at.size(); ++i) {
        offSchedule.push_back(std::abs(double(at[i] - at[0]) - double(i) * 50'000.0));
        if (i > 0)
            spacing.push_back(std::abs(double(at[i] - at[i - 1]) - 50'000.0));
    }
    // Where the worst one was, with the lines around it, to tell what held it up.
    const auto worst = std::max_element(spacing.begin(), spacing.end()) - spacing.begin() + 1;
    const auto all = rig.lines();
    for (const auto &line : all) {
        if (std::abs(line.us - at[std::size_t(worst)]) < 120'000)
            std::printf("    %10lld us  %s\n", static_cast<long long>(line.us - at[0]), line.text.constData());
    }
    const double presses = double((at.size() + 1) / 2);
    const double minutes = double(at.back() - at.front() + 100'000) / 60e6;
    std::printf("turbo 10 Hz held %d s: %.0f presses, %.1f a minute\n", seconds, presses, presses / minutes);
    printPercentiles("half period off 50 ms", spacing);
    printPercentiles("change off its schedule", offSchedule);
    return 0;
}

// A session like a recording: states of a few buttons and a stick, each held 16-400 ms.
QString session(int seconds, int &changes)
{
    QRandomGenerator random(20270104);
    const QStringList words {u"A"_s, u"B"_s, u"ZR"_s, u"DUP"_s};
    const QStringList sticks {QString(), u"L_STICK@+100+000"_s, u"L_STICK@-070+070"_s};
    QString text;
    qint64 total = 0;
    changes = 0;
    while (total < seconds * 1000) {
        const int ms = 16 + int(random.bounded(385));
        QStringList held;
        for (const QString &word : words) {
            if (random.bounded(3) == 0)
                held << word;
        }
        if (const QString &stick = sticks[random.bounded(3)]; !stick.isEmpty())
            held << stick;
        text += held.join(u' ') + u' ' + QString::number(ms) + u"ms\n"_s;
        total += ms;
        ++changes;
    }
    return text;
}

int replay(int seconds)
{
    int steps = 0;
    const QString text = session(seconds, steps);
    const auto parsed = MacroScript::parse(text);
    if (!std::holds_alternative<std::vector<MacroNode>>(parsed))
        return fail(u"the session does not read: "_s + std::get<MacroError>(parsed).message);
    // When each step starts in the text, from the first.
    std::vector<qint64> due;
    qint64 offset = 0;
    for (const MacroNode &node : std::get<std::vector<MacroNode>>(parsed)) {
        due.push_back(offset);
        offset += std::get<MacroStep>(node).duration.count() * 1000;
    }
    // Its end lets go of what the last step held.
    due.push_back(offset);

    Rig rig({{1, text}});
    if (const QString problem = rig.start(); !problem.isEmpty())
        return fail(problem);
    rig.send({{u"t"_s, u"m"_s}, {u"id"_s, 1}, {u"on"_s, true}});
    waitUntil([] { return false; }, int(offset / 1000) + 1000);

    // A step's first line is when the console sees its change; steps that change nothing write
    // none. The lines of a step come within microseconds of each other, the next step's tens of
    // milliseconds later: a gap over 5 ms starts a step.
    const auto lines = rig.lines();
    std::vector<qint64> seen;
    qint64 previous = -1'000'000;
    for (const auto &line : lines) {
        if (!line.text.startsWith("press ") && !line.text.startsWith("release ") && !line.text.startsWith("setStick"))
            continue;
        if (line.us - previous > 5000)
            seen.push_back(line.us);
        previous = line.us;
    }
    if (seen.size() < 2)
        return fail(u"the console heard nothing of the macro"_s);
    // Match each seen change to the step it is nearest on the schedule from the first.
    std::vector<double> error;
    for (const qint64 at : seen) {
        const qint64 since = at - seen.front();
        const auto nearest = std::min_element(
            due.begin(), due.end(), [since](qint64 a, qint64 b) { return std::abs(a - since) < std::abs(b - since); });
        error.push_back(double(std::abs(*nearest - since)));
    }
    std::printf("replay of a %d s session (%d steps, %zu changes seen)\n", seconds, steps, seen.size());
    printPercentiles("change off its time in the text", error);
    std::printf("  p95 %.1f us\n", percentile(error, 0.95));
    return 0;
}

int stop()
{
    Rig rig({{1, u"A 600s"_s}});
    if (const QString problem = rig.start(); !problem.isEmpty())
        return fail(problem);
    std::vector<double> latency;
    for (int round = 0; round < 20; ++round) {
        rig.console.run([&] { rig.console.console->clearLines(); });
        rig.send({{u"t"_s, u"m"_s}, {u"id"_s, 1}, {u"on"_s, true}});
        const auto pressed = [&] {
            const auto all = rig.lines();
            return std::any_of(all.cbegin(), all.cend(), [](const auto &line) { return line.text == "press A"; });
        };
        if (!waitUntil(pressed, 2000))
            return fail(u"the macro did not start"_s);
        waitUntil([] { return false; }, 100);
        const std::optional<double> stopped
            = rig.timeToLine({{u"t"_s, u"m"_s}, {u"id"_s, 1}, {u"on"_s, false}}, "release A");
        if (!stopped)
            return fail(u"the stop never reached the console"_s);
        latency.push_back(*stopped);
    }
    std::printf("stop of a macro holding A, 20 times\n");
    printPercentiles("stop message -> release line", latency);
    return 0;
}

// The phone's press to its line, on the console's clock; half the presses of B while nothing
// else plays, half while a macro taps X every 10 ms.
int phones()
{
    Rig rig({{1, u"LOOP\n    X 5ms\n    5ms\nEND\n"_s}});
    if (const QString problem = rig.start(); !problem.isEmpty())
        return fail(problem);
    const auto measure = [&](int count) {
        std::vector<double> delay;
        for (int i = 0; i < count; ++i) {
            for (const bool down : {true, false}) {
                const std::optional<double> took = rig.timeToLine(
                    {{u"t"_s, down ? u"d"_s : u"u"_s}, {u"b"_s, u"B"_s}}, down ? "press B" : "release B");
                if (!took)
                    return std::vector<double>();
                delay.push_back(*took);
                waitUntil([] { return false; }, 7);
            }
        }
        return delay;
    };
    const std::vector<double> alone = measure(200);
    rig.send({{u"t"_s, u"m"_s}, {u"id"_s, 1}, {u"on"_s, true}});
    waitUntil([] { return false; }, 200);
    const std::vector<double> withMacro = measure(200);
    rig.send({{u"t"_s, u"m"_s}, {u"id"_s, 1}, {u"on"_s, false}});
    if (alone.empty() || withMacro.empty())
        return fail(u"a phone's press never reached the console"_s);
    std::printf("a phone's press and release -> line, 400 each\n");
    printPercentiles("nothing else playing", alone);
    printPercentiles("a macro tapping X every 10 ms", withMacro);
    std::printf("  added by the macro: p50 %.1f us  p99 %.1f us\n", percentile(withMacro, 0.5) - percentile(alone, 0.5),
        percentile(withMacro, 0.99) - percentile(alone, 0.99));
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    const QString mode = arguments.value(1);
    // Bounded: a minute and a half at most.
    const int seconds = std::clamp(arguments.value(2, u"60"_s).toInt(), 1, 90);
    if (mode == u"turbo")
        return turbo(seconds);
    if (mode == u"replay")
        return replay(seconds);
    if (mode == u"stop")
        return stop();
    if (mode == u"phones")
        return phones();
    std::fprintf(stderr, "usage: bench_macro turbo|replay [SECONDS] | stop | phones\n");
    return 2;
}
