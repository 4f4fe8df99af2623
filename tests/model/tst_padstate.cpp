#include "RecordingOutput.h"
#include "model/PadState.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>
#include <limits>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

const QUuid phone1Id(u"{00000000-0000-0000-0000-000000000001}"_s);
const QUuid phone2Id(u"{00000000-0000-0000-0000-000000000002}"_s);

InputSource sourceNamed(const QByteArray &name)
{
    if (name == "kb")
        return InputSource::keyboard();
    return InputSource::phone(name == "p1" ? phone1Id : phone2Id);
}

// Runs one step of a scenario: "kb press A", "p1 stick LEFT 0.5 0", "p2 releaseAll",
// "sticks LEFT 0.5 0 0 0.5" (setSticks: kb's push, then p1's), "everything" (releaseEverything)
// or "ready" (a new console connection).
void run(PadState &pad, PadOutput &output, const QByteArray &step)
{
    const QByteArrayList words = step.split(' ');
    if (step == "everything")
        return pad.releaseEverything();
    if (step == "ready")
        return output.onReady();
    if (words[0] == "sticks") {
        const StickSide side = *stickSideFromRawValue(QString::fromLatin1(words[1]));
        const std::pair<InputSource, StickPoint> pushes[] = {
            {sourceNamed("kb"), {words[2].toDouble(), words[3].toDouble()}},
            {sourceNamed("p1"), {words[4].toDouble(), words[5].toDouble()}},
        };
        return pad.setSticks(side, pushes);
    }
    const InputSource source = sourceNamed(words[0]);
    const QByteArray &verb = words[1];
    if (verb == "releaseAll")
        return pad.releaseAll(source);
    if (verb == "stick") {
        const StickSide side = *stickSideFromRawValue(QString::fromLatin1(words[2]));
        return pad.setStick(side, {words[3].toDouble(), words[4].toDouble()}, source);
    }
    const PadButton button = *padButtonFromRawValue(QString::fromLatin1(words[2]));
    if (verb == "press")
        pad.press(button, source);
    else
        pad.release(button, source);
}

// Every line the console would get for each step, steps separated by "|".
using Scenario = QList<std::pair<QByteArray, QByteArrayList>>;

const QByteArrayList releasesAllButA = {"release B", "release X", "release Y", "release L", "release R", "release ZL",
    "release ZR", "release PLUS", "release MINUS", "release HOME", "release CAPTURE", "release LSTICK",
    "release RSTICK", "release DUP", "release DDOWN", "release DLEFT", "release DRIGHT"};

} // namespace

Q_DECLARE_METATYPE(Scenario)

class TestPadState : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void axis_data();
    void axis();
    void stickCommand();
    void scenarios_data();
    void scenarios();
    void resyncWritesWholeState();
    void notifiesOnlyOnChange();
    void stateIsCurrentWhenLineIsSent();
    void notifiesAfterTheLines_data();
    void notifiesAfterTheLines();
    void readyCallbackDoesNotKeepStateAlive();
};

void TestPadState::axis_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("expected");
    const double inf = std::numeric_limits<double>::infinity();
    QTest::newRow("0.5 rounds away from zero") << 0.5 << 16384;
    QTest::newRow("-0.5") << -0.5 << -16384;
    QTest::newRow("0.25") << 0.25 << 8192;
    QTest::newRow("0.1") << 0.1 << 3277;
    QTest::newRow("1/sqrt2") << 1 / std::sqrt(2.0) << 23170;
    QTest::newRow("-1/sqrt2") << -1 / std::sqrt(2.0) << -23170;
    QTest::newRow("negative half") << -1.5 / 32768 << -2;
    QTest::newRow("zero") << 0.0 << 0;
    QTest::newRow("negative zero") << -0.0 << 0;
    QTest::newRow("1") << 1.0 << 32767;
    QTest::newRow("-1") << -1.0 << -32768;
    QTest::newRow("just under 1") << 0.99999 << 32767;
    QTest::newRow("just over -1") << -0.99999 << -32768;
    QTest::newRow("1.5") << 1.5 << 32767;
    QTest::newRow("-2") << -2.0 << -32768;
    QTest::newRow("NaN") << std::numeric_limits<double>::quiet_NaN() << 32767;
    QTest::newRow("+inf") << inf << 32767;
    QTest::newRow("-inf") << -inf << -32768;
}

void TestPadState::axis()
{
    QFETCH(double, value);
    QFETCH(int, expected);
    QCOMPARE(PadState::axis(value), expected);
}

void TestPadState::stickCommand()
{
    QCOMPARE(PadState::stickCommand(StickSide::left, {0, 1}), "setStick LEFT 0 32767"_ba);
    QCOMPARE(PadState::stickCommand(StickSide::right, {-1, 0}), "setStick RIGHT -32768 0"_ba);
    QCOMPARE(PadState::stickCommand(StickSide::left, {0, 0}), "setStick LEFT 0 0"_ba);
    QCOMPARE(PadState::stickCommand(StickSide::right, {-2, -0.25}), "setStick RIGHT -32768 -8192"_ba);
}

void TestPadState::scenarios_data()
{
    QTest::addColumn<Scenario>("scenario");

    QTest::newRow("shared button released by its last holder") << Scenario {
        {"kb press A", {"press A"}},
        {"p1 press A", {}},
        {"kb release A", {}},
        {"p1 release A", {"release A"}},
    };
    QTest::newRow("pressing twice, releasing once") << Scenario {
        {"kb press B", {"press B"}},
        {"kb press B", {}},
        {"kb release B", {"release B"}},
        {"kb release B", {}},
    };
    QTest::newRow("releasing what others or nobody hold") << Scenario {
        {"p1 release X", {}},
        {"p1 press X", {"press X"}},
        {"kb release X", {}},
        {"p2 release Y", {}},
    };
    QTest::newRow("two sources merge at right angles") << Scenario {
        {"kb stick LEFT 0 1", {"setStick LEFT 0 32767"}},
        {"p1 stick LEFT 1 0", {"setStick LEFT 23170 23170"}},
    };
    QTest::newRow("one source beyond the circle is scaled") << Scenario {
        {"p1 stick LEFT 1 1", {"setStick LEFT 23170 23170"}},
        {"p1 stick LEFT 1 1", {}},
        {"p1 stick LEFT 0 0", {"setStick LEFT 0 0"}},
    };
    QTest::newRow("centring a stick never pushed") << Scenario {
        {"kb stick RIGHT 0 0", {}},
        {"p1 stick RIGHT 0.5 0", {"setStick RIGHT 16384 0"}},
        {"kb stick RIGHT 0 0", {}},
    };
    QTest::newRow("opposite pushes cancel") << Scenario {
        {"kb stick LEFT 0.5 0", {"setStick LEFT 16384 0"}},
        {"p1 stick LEFT -0.5 0", {"setStick LEFT 0 0"}},
        {"kb stick LEFT 0 0", {"setStick LEFT -16384 0"}},
    };
    QTest::newRow("releaseEverything with nothing held") << Scenario {
        {"everything", {"setStick LEFT 0 0", "setStick RIGHT 0 0"}},
        {"everything", {"setStick LEFT 0 0", "setStick RIGHT 0 0"}},
    };
    QTest::newRow("releaseEverything drops every source") << Scenario {
        {"kb press A", {"press A"}},
        {"p1 press A", {}},
        {"p1 stick RIGHT 0 -1", {"setStick RIGHT 0 -32768"}},
        {"everything", {"release A", "setStick LEFT 0 0", "setStick RIGHT 0 0"}},
        // The old holds are gone: only new input counts.
        {"p1 release A", {}},
        {"p1 stick RIGHT 0 0", {}},
        {"kb press A", {"press A"}},
    };
    QTest::newRow("releaseAll keeps other sources' holds and pushes") << Scenario {
        {"kb press B", {"press B"}},
        {"p1 press B", {}},
        {"kb press ZL", {"press ZL"}},
        {"p1 stick LEFT 0 0.5", {"setStick LEFT 0 16384"}},
        {"kb stick LEFT 0.5 0", {"setStick LEFT 16384 16384"}},
        {"kb releaseAll", {"release ZL", "setStick LEFT 0 16384"}},
        {"kb releaseAll", {}},
        {"p1 releaseAll", {"release B", "setStick LEFT 0 0"}},
    };
    QTest::newRow("resync restores held buttons and sticks") << Scenario {
        {"kb press A", {"press A"}},
        {"p1 stick RIGHT 0.5 0", {"setStick RIGHT 16384 0"}},
        {"ready", releasesAllButA + QByteArrayList {"press A", "setStick LEFT 0 0", "setStick RIGHT 16384 0"}},
    };
}

void TestPadState::scenarios()
{
    QFETCH(Scenario, scenario);
    test::RecordingOutput output;
    PadState pad(output);
    for (const auto &[step, lines] : scenario) {
        run(pad, output, step);
        QCOMPARE(output.take(), lines);
    }
}

void TestPadState::resyncWritesWholeState()
{
    // A release dropped while the link was down must not leave the console's button held.
    test::RecordingOutput output;
    PadState pad(output);
    pad.press(PadButton::zr, InputSource::keyboard());
    pad.press(PadButton::dleft, InputSource::keyboard());
    output.take();
    output.onReady();
    const QByteArrayList lines = output.take();
    QCOMPARE(lines.size(), 18 + 2);
    QCOMPARE(lines.count("press ZR"), 1);
    QCOMPARE(lines.count("press DLEFT"), 1);
    QCOMPARE(
        std::count_if(lines.begin(), lines.end(), [](const QByteArray &l) { return l.startsWith("release "); }), 16);
    QVERIFY(!lines.contains("release ZR"));
    // Releases come before presses, sticks last, left then right.
    QCOMPARE(lines.indexOf("press ZR"), 16);
    QCOMPARE(lines.mid(18), (QByteArrayList {"setStick LEFT 0 0", "setStick RIGHT 0 0"}));
    QCOMPARE(pad.pressed().count(), 2);
}

void TestPadState::notifiesOnlyOnChange()
{
    test::RecordingOutput output;
    PadState pad(output);
    QSignalSpy pressed(&pad, &PadState::pressedChanged);
    QSignalSpy sticks(&pad, &PadState::sticksChanged);
    const InputSource kb = InputSource::keyboard();
    const InputSource phone = InputSource::phone(phone1Id);

    pad.press(PadButton::a, kb);
    pad.press(PadButton::a, phone);
    pad.release(PadButton::a, kb);
    pad.release(PadButton::b, kb);
    QCOMPARE(pressed.count(), 1);
    pad.release(PadButton::a, phone);
    QCOMPARE(pressed.count(), 2);

    pad.setStick(StickSide::left, {0.5, 0}, kb);
    pad.setStick(StickSide::left, {0.5, 0}, kb);
    pad.setStick(StickSide::right, {0, 0}, kb);
    QCOMPARE(sticks.count(), 1);
    QCOMPARE(pad.sticks().left, (StickPoint {0.5, 0}));

    // Nothing held: only the stick that was off centre changes.
    pressed.clear();
    sticks.clear();
    pad.releaseEverything();
    QCOMPARE(pressed.count(), 0);
    QCOMPARE(sticks.count(), 1);
    pad.releaseEverything();
    QCOMPARE(sticks.count(), 1);
    output.onReady();
    QCOMPARE(pressed.count(), 0);
    QCOMPARE(sticks.count(), 1);
}

void TestPadState::stateIsCurrentWhenLineIsSent()
{
    // Views and the session may read the state while a line goes out; it must already show the
    // change the line reports.
    struct Snapshotting final : PadOutput
    {
        PadState *pad = nullptr;
        QByteArrayList seen;
        void send(QByteArrayView line) override
        {
            seen << line.toByteArray() + (pad->pressed().contains(PadButton::a) ? " [A down]" : "")
                    + " L=" + QByteArray::number(pad->sticks().left.x);
        }
    } output;
    PadState pad(output);
    output.pad = &pad;
    pad.press(PadButton::a, InputSource::keyboard());
    pad.setStick(StickSide::left, {0.5, 0}, InputSource::keyboard());
    pad.releaseEverything();
    pad.press(PadButton::a, InputSource::keyboard());
    pad.release(PadButton::a, InputSource::keyboard());
    QCOMPARE(output.seen,
        (QByteArrayList {
            "press A [A down] L=0",
            "setStick LEFT 16384 0 [A down] L=0.5",
            "release A L=0",
            "setStick LEFT 0 0 L=0",
            "setStick RIGHT 0 0 L=0",
            "press A [A down] L=0",
            "release A L=0",
        }));
}

void TestPadState::notifiesAfterTheLines_data()
{
    QTest::addColumn<QByteArrayList>("before");
    QTest::addColumn<QByteArray>("step");
    QTest::addColumn<int>("lines");
    QTest::addColumn<int>("notifications");

    QTest::newRow("press") << QByteArrayList {} << "kb press A"_ba << 1 << 1;
    QTest::newRow("release") << QByteArrayList {"kb press A"} << "kb release A"_ba << 1 << 1;
    QTest::newRow("stick") << QByteArrayList {} << "p1 stick LEFT 0.5 0"_ba << 1 << 1;
    QTest::newRow("sticks of several sources at once") << QByteArrayList {} << "sticks RIGHT 0.5 0 0 0.5"_ba << 1 << 1;
    QTest::newRow("releaseAll, buttons and both sticks")
        << QByteArrayList {"p1 press B", "p1 press ZR", "p1 stick LEFT 0 1", "p1 stick RIGHT 1 0"} << "p1 releaseAll"_ba
        << 4 << 2;
    QTest::newRow("releaseEverything") << QByteArrayList {"kb press A", "p1 press X", "p1 stick LEFT 1 0"}
                                       << "everything"_ba << 4 << 2;
    // The whole state goes out again; nothing changed, so nothing notifies.
    QTest::newRow("resync") << QByteArrayList {"kb press A"} << "ready"_ba << 20 << 0;
}

void TestPadState::notifiesAfterTheLines()
{
    QFETCH(QByteArrayList, before);
    QFETCH(QByteArray, step);
    QFETCH(int, lines);
    QFETCH(int, notifications);

    // Whatever listens to the pad (the window above all) runs after the console has been told,
    // never between an input and its line.
    struct Ordering final : PadOutput
    {
        int notified = 0;
        // How many notifications had fired when each line went out.
        QList<int> notifiedAtLine;
        void send(QByteArrayView) override { notifiedAtLine << notified; }
    } output;
    PadState pad(output);
    QObject::connect(&pad, &PadState::pressedChanged, [&] { ++output.notified; });
    QObject::connect(&pad, &PadState::sticksChanged, [&] { ++output.notified; });
    for (const QByteArray &earlier : before)
        run(pad, output, earlier);
    output.notified = 0;
    output.notifiedAtLine.clear();

    run(pad, output, step);
    QCOMPARE(output.notifiedAtLine, QList<int>(lines, 0));
    QCOMPARE(output.notified, notifications);
}

void TestPadState::readyCallbackDoesNotKeepStateAlive()
{
    test::RecordingOutput output;
    {
        PadState pad(output);
        pad.press(PadButton::a, InputSource::keyboard());
        output.take();
    }
    QVERIFY(output.onReady);
    output.onReady();
    QVERIFY(output.lines.isEmpty());
}

QTEST_GUILESS_MAIN(TestPadState)
#include "tst_padstate.moc"
