#include "RecordingOutput.h"
#include "VirtualGamepad.h"
#include "gamepad/GamepadMapping.h"
#include "gamepad/GamepadService.h"
#include "model/PadState.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace tovrin;
using namespace Qt::StringLiterals;
using test::VirtualGamepad;

namespace {

// The console's end of the pad: every line with when it was written.
class StampedOutput final : public PadOutput
{
public:
    struct Line
    {
        std::chrono::steady_clock::time_point at;
        QByteArray text;
    };
    void send(QByteArrayView line) override { lines.append({std::chrono::steady_clock::now(), line.toByteArray()}); }

    QByteArrayList take()
    {
        QByteArrayList texts;
        for (const Line &line : std::exchange(lines, {}))
            texts << line.text;
        return texts;
    }

    QList<Line> lines;
};

// A pad, the service feeding it, and settings in a directory of their own. No controller the
// machine has is seen: SDL sees only virtual ones, and the unreadable scan looks at empty
// directories.
struct Fixture
{
    Fixture()
        : settings(dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat),
          service(std::make_unique<GamepadService>(pad, settings, options(dir)))
    {
        service->start();
    }

    static GamepadServiceOptions options(const QTemporaryDir &dir)
    {
        GamepadServiceOptions options;
        options.reader.sysInput = dir.filePath(u"sys"_s);
        options.reader.devInput = dir.filePath(u"dev"_s);
        return options;
    }

    // Lines the pad wrote once the pads' events so far have reached it: each read of the pads
    // posts its events before callOnPadThread returns.
    QByteArrayList delivered()
    {
        QCoreApplication::sendPostedEvents();
        return output.take();
    }

    // The same, once the stick windows have ended too.
    QByteArrayList settle()
    {
        QCoreApplication::sendPostedEvents();
        windowsEnded();
        return output.take();
    }

    // Runs the event loop until every stick window open now has ended: a window's timer is
    // never longer than the interval, and of two timers due at once the older fires first.
    static void windowsEnded()
    {
        QEventLoop loop;
        QTimer::singleShot(GamepadService::stickInterval, Qt::PreciseTimer, &loop, &QEventLoop::quit);
        loop.exec();
    }

    QTemporaryDir dir;
    QSettings settings;
    StampedOutput output;
    PadState pad {output};
    std::unique_ptr<GamepadService> service;
};

} // namespace

class TestGamepadService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::onlyVirtualGamepads(); }
    void buttonsByPosition_data();
    void buttonsByPosition();
    void triggers_data();
    void triggers();
    void sticks();
    void padsAndKeyboardHoldTogether();
    void unplugReleases();
    void stickLinesPaced_data();
    void stickLinesPaced();
    void switchedOffIgnoresAndReleases();
    void resetDropsWaitingMoves();
};

void TestGamepadService::buttonsByPosition_data()
{
    QTest::addColumn<int>("sdlButton");
    QTest::addColumn<QByteArray>("button");

    QTest::newRow("bottom") << int(SDL_CONTROLLER_BUTTON_A) << "B"_ba;
    QTest::newRow("right") << int(SDL_CONTROLLER_BUTTON_B) << "A"_ba;
    QTest::newRow("left") << int(SDL_CONTROLLER_BUTTON_X) << "Y"_ba;
    QTest::newRow("top") << int(SDL_CONTROLLER_BUTTON_Y) << "X"_ba;
    QTest::newRow("back") << int(SDL_CONTROLLER_BUTTON_BACK) << "MINUS"_ba;
    QTest::newRow("guide") << int(SDL_CONTROLLER_BUTTON_GUIDE) << "HOME"_ba;
    QTest::newRow("start") << int(SDL_CONTROLLER_BUTTON_START) << "PLUS"_ba;
    QTest::newRow("left stick") << int(SDL_CONTROLLER_BUTTON_LEFTSTICK) << "LSTICK"_ba;
    QTest::newRow("right stick") << int(SDL_CONTROLLER_BUTTON_RIGHTSTICK) << "RSTICK"_ba;
    QTest::newRow("left shoulder") << int(SDL_CONTROLLER_BUTTON_LEFTSHOULDER) << "L"_ba;
    QTest::newRow("right shoulder") << int(SDL_CONTROLLER_BUTTON_RIGHTSHOULDER) << "R"_ba;
    QTest::newRow("d-pad up") << int(SDL_CONTROLLER_BUTTON_DPAD_UP) << "DUP"_ba;
    QTest::newRow("d-pad down") << int(SDL_CONTROLLER_BUTTON_DPAD_DOWN) << "DDOWN"_ba;
    QTest::newRow("d-pad left") << int(SDL_CONTROLLER_BUTTON_DPAD_LEFT) << "DLEFT"_ba;
    QTest::newRow("d-pad right") << int(SDL_CONTROLLER_BUTTON_DPAD_RIGHT) << "DRIGHT"_ba;
    QTest::newRow("share") << int(SDL_CONTROLLER_BUTTON_MISC1) << "CAPTURE"_ba;
    QTest::newRow("paddle") << int(SDL_CONTROLLER_BUTTON_PADDLE1) << QByteArray();
    QTest::newRow("touchpad") << int(SDL_CONTROLLER_BUTTON_TOUCHPAD) << QByteArray();
}

void TestGamepadService::buttonsByPosition()
{
    QFETCH(int, sdlButton);
    QFETCH(QByteArray, button);
    Fixture fixture;
    VirtualGamepad pad(*fixture.service);
    QVERIFY(pad.attached());
    QTRY_COMPARE(fixture.service->count(), 1);
    fixture.output.take();

    pad.button(sdlButton, true);
    // Each at once; an unmapped button never.
    QCOMPARE(fixture.delivered(), button.isEmpty() ? QByteArrayList() : QByteArrayList {"press " + button});
    pad.button(sdlButton, false);
    if (button.isEmpty()) {
        QCOMPARE(fixture.settle(), QByteArrayList());
        return;
    }
    // SDL holds back a guide button let go within 250 ms of its press, so that pads which send
    // both at once still show a press.
    QTRY_COMPARE(fixture.output.lines.size(), 1);
    QCOMPARE(fixture.output.take(), QByteArrayList {"release " + button});
}

void TestGamepadService::triggers_data()
{
    QTest::addColumn<int>("axis");
    QTest::addColumn<QByteArray>("button");

    QTest::newRow("left") << int(SDL_CONTROLLER_AXIS_TRIGGERLEFT) << "ZL"_ba;
    QTest::newRow("right") << int(SDL_CONTROLLER_AXIS_TRIGGERRIGHT) << "ZR"_ba;
}

void TestGamepadService::triggers()
{
    QFETCH(int, axis);
    QFETCH(QByteArray, button);
    Fixture fixture;
    VirtualGamepad pad(*fixture.service);
    QTRY_COMPARE(fixture.service->count(), 1);
    QCOMPARE(fixture.settle(), QByteArrayList());

    // Up to 50 % nothing; past it pressed; back to 45 % still held; under 40 % let go.
    const QList<std::pair<double, QByteArrayList>> steps {
        {0.45, {}},
        {0.55, {"press " + button}},
        {0.45, {}},
        {0.42, {}},
        {0.38, {"release " + button}},
        {0.48, {}},
        {1.0, {"press " + button}},
        {0.0, {"release " + button}},
    };
    for (const auto &[travel, lines] : steps) {
        pad.trigger(axis, travel);
        QVERIFY2(fixture.settle() == lines, qPrintable(u"at %1"_s.arg(travel)));
    }
}

void TestGamepadService::sticks()
{
    Fixture fixture;
    VirtualGamepad pad(*fixture.service);
    QTRY_COMPARE(fixture.service->count(), 1);
    fixture.settle();

    // Up on the pad is up on the console; the dead zone's edge is the centre.
    pad.stick(SDL_CONTROLLER_AXIS_LEFTX, 0, -32768);
    QCOMPARE(fixture.settle(), QByteArrayList {"setStick LEFT 0 32767"});
    pad.stick(SDL_CONTROLLER_AXIS_RIGHTX, 32767, 0);
    QCOMPARE(fixture.settle(), QByteArrayList {"setStick RIGHT 32767 0"});
    pad.stick(SDL_CONTROLLER_AXIS_LEFTX, 0, 2000);
    QCOMPARE(fixture.settle(), QByteArrayList {"setStick LEFT 0 0"});
    QCOMPARE(fixture.pad.stick(StickSide::right), (StickPoint {1, 0}));
}

void TestGamepadService::padsAndKeyboardHoldTogether()
{
    Fixture fixture;
    VirtualGamepad first(*fixture.service);
    VirtualGamepad second(*fixture.service);
    QTRY_COMPARE(fixture.service->names(), (QStringList {u"Virtual pad"_s, u"Virtual pad"_s}));
    QVERIFY(first.id() != second.id());
    fixture.settle();

    first.button(SDL_CONTROLLER_BUTTON_B, true);
    second.button(SDL_CONTROLLER_BUTTON_B, true);
    fixture.pad.press(PadButton::a, InputSource::keyboard());
    QCOMPARE(fixture.delivered(), QByteArrayList {"press A"});

    first.button(SDL_CONTROLLER_BUTTON_B, false);
    fixture.pad.release(PadButton::a, InputSource::keyboard());
    QCOMPARE(fixture.settle(), QByteArrayList());
    QVERIFY(fixture.pad.pressed().contains(PadButton::a));

    second.button(SDL_CONTROLLER_BUTTON_B, false);
    QCOMPARE(fixture.delivered(), QByteArrayList {"release A"});
}

void TestGamepadService::unplugReleases()
{
    Fixture fixture;
    VirtualGamepad staying(*fixture.service);
    auto leaving = std::make_unique<VirtualGamepad>(*fixture.service);
    QTRY_COMPARE(fixture.service->count(), 2);
    QSignalSpy padsChanged(fixture.service.get(), &GamepadService::padsChanged);
    fixture.settle();

    staying.button(SDL_CONTROLLER_BUTTON_Y, true);
    leaving->button(SDL_CONTROLLER_BUTTON_Y, true);
    leaving->button(SDL_CONTROLLER_BUTTON_A, true);
    leaving->trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1.0);
    leaving->stick(SDL_CONTROLLER_AXIS_RIGHTX, -32768, 0);
    QCOMPARE(fixture.settle(), (QByteArrayList {"press X", "press B", "press ZR", "setStick RIGHT -32768 0"}));

    leaving.reset();
    // What only the unplugged pad held goes; what the other still holds stays.
    QTRY_COMPARE(fixture.service->count(), 1);
    // SDL centres a leaving pad and lets go of its buttons first, in its own order; what is left
    // goes with the pad.
    QByteArrayList lines = fixture.settle();
    std::sort(lines.begin(), lines.end());
    QCOMPARE(lines, (QByteArrayList {"release B", "release ZR", "setStick RIGHT 0 0"}));
    QCOMPARE(padsChanged.count(), 1);
    QVERIFY(fixture.pad.pressed().contains(PadButton::x));
}

void TestGamepadService::stickLinesPaced_data()
{
    QTest::addColumn<int>("lastX");

    QTest::newRow("ends tilted") << 20000;
    QTest::newRow("ends centred") << 0;
}

void TestGamepadService::stickLinesPaced()
{
    QFETCH(int, lastX);
    Fixture fixture;
    VirtualGamepad pad(*fixture.service);
    QTRY_COMPARE(fixture.service->count(), 1);
    fixture.settle();

    // A pad streaming its stick at 1 kHz for 0.2 s, with a button in the middle of it.
    using namespace std::chrono;
    const auto start = steady_clock::now();
    constexpr int moves = 200;
    for (int i = 1; i <= moves; ++i) {
        pad.stick(SDL_CONTROLLER_AXIS_LEFTX, qint16(i == moves ? lastX : 4000 + 100 * i), 0);
        if (i == moves / 2)
            pad.button(SDL_CONTROLLER_BUTTON_A, true);
        // Keep to 1 kHz: the event loop runs, and no move comes early.
        QCoreApplication::processEvents();
        while (steady_clock::now() < start + milliseconds(i)) { }
    }
    const auto elapsed = steady_clock::now() - start;
    QCoreApplication::sendPostedEvents();
    Fixture::windowsEnded();

    QList<StampedOutput::Line> sticks;
    int buttons = 0;
    for (const auto &line : fixture.output.lines) {
        if (line.text.startsWith("setStick LEFT"))
            sticks << line;
        else if (line.text == "press B")
            ++buttons;
    }
    QCOMPARE(buttons, 1);
    QVERIFY(!sticks.isEmpty());
    for (qsizetype i = 1; i < sticks.size(); ++i) {
        const auto gap = duration_cast<microseconds>(sticks[i].at - sticks[i - 1].at);
        QVERIFY2(gap >= GamepadService::stickInterval, qPrintable(u"%1 µs between lines"_s.arg(gap.count())));
    }
    // At most one line per window, and the last value arrives.
    QVERIFY2(sticks.size() <= elapsed / GamepadService::stickInterval + 2, qPrintable(QString::number(sticks.size())));
    QVERIFY2(sticks.size() >= elapsed / GamepadService::stickInterval / 2, qPrintable(QString::number(sticks.size())));
    QCOMPARE(sticks.last().text, PadState::stickCommand(StickSide::left, gamepad::stickPoint(qint16(lastX), 0)));
}

void TestGamepadService::switchedOffIgnoresAndReleases()
{
    Fixture fixture;
    QVERIFY(fixture.service->enabled());
    VirtualGamepad pad(*fixture.service);
    QTRY_COMPARE(fixture.service->count(), 1);
    fixture.settle();
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, true);
    pad.stick(SDL_CONTROLLER_AXIS_LEFTX, 32767, 0);
    QCOMPARE(fixture.settle(), (QByteArrayList {"press DUP", "setStick LEFT 32767 0"}));

    QSignalSpy enabledChanged(fixture.service.get(), &GamepadService::enabledChanged);
    fixture.service->setEnabled(false);
    QCOMPARE(enabledChanged.count(), 1);
    QCOMPARE(fixture.output.take(), (QByteArrayList {"release DUP", "setStick LEFT 0 0"}));
    pad.button(SDL_CONTROLLER_BUTTON_DPAD_UP, false);
    pad.button(SDL_CONTROLLER_BUTTON_A, true);
    pad.stick(SDL_CONTROLLER_AXIS_LEFTX, -32768, 0);
    QCOMPARE(fixture.settle(), QByteArrayList());
    // Still listed: the card shows what is attached either way.
    QCOMPARE(fixture.service->count(), 1);

    // Saved, and read back by the next start.
    fixture.settings.sync();
    QCOMPARE(fixture.settings.value(u"gamepadsEnabled"_s).toBool(), false);
    pad.unplug();
    fixture.service = std::make_unique<GamepadService>(fixture.pad, fixture.settings, Fixture::options(fixture.dir));
    QVERIFY(!fixture.service->enabled());
    fixture.service->setEnabled(true);
    fixture.service->start();
    VirtualGamepad again(*fixture.service);
    QTRY_COMPARE(fixture.service->count(), 1);
    again.button(SDL_CONTROLLER_BUTTON_A, true);
    QCOMPARE(fixture.delivered(), QByteArrayList {"press B"});
}

void TestGamepadService::resetDropsWaitingMoves()
{
    Fixture fixture;
    test::VirtualGamepad pad(*fixture.service);
    QVERIFY(pad.attached());
    fixture.settle();
    pad.stick(SDL_CONTROLLER_AXIS_LEFTX, 32767, 0);
    QCOMPARE(fixture.delivered(), QByteArrayList {"setStick LEFT 32767 0"});
    // Within the window the next move waits for its end.
    pad.stick(SDL_CONTROLLER_AXIS_LEFTX, -32768, 0);
    QCOMPARE(fixture.delivered(), QByteArrayList());

    // A reset lets go of everything, and the move that waited does not come back after it.
    fixture.pad.releaseEverything();
    QCOMPARE(fixture.output.take(), (QByteArrayList {"setStick LEFT 0 0", "setStick RIGHT 0 0"}));
    QCOMPARE(fixture.settle(), QByteArrayList());
    // The controller's next move counts again.
    pad.stick(SDL_CONTROLLER_AXIS_LEFTX, 0, -32768);
    QCOMPARE(fixture.settle(), QByteArrayList {"setStick LEFT 0 32767"});
}

QTEST_GUILESS_MAIN(TestGamepadService)
#include "tst_gamepadservice.moc"
