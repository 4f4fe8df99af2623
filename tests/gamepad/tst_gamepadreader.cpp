#include "StampedOutput.h"
#include "VirtualGamepad.h"
#include "gamepad/GamepadMapping.h"
#include "gamepad/GamepadService.h"
#include "model/PadState.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <chrono>
#include <memory>

using namespace tovrin;
using namespace Qt::StringLiterals;
using test::StampedOutput;
using test::VirtualGamepad;
using Delivery = VirtualGamepad::Delivery;

namespace {

// The service reading SDL on its controller thread, as in the application, feeding a pad. No
// controller the machine has is seen: SDL sees only virtual ones, and the unreadable scan looks at
// empty directories. Unless told otherwise the thread never reads SDL for hotplug's sake, so that
// everything read was woken by the controllers themselves or by the window of a waiting stick.
struct Fixture
{
    explicit Fixture(std::chrono::milliseconds hotplugPoll = std::chrono::hours(1))
        : settings(dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat)
    {
        GamepadServiceOptions options;
        options.reader.hotplugPoll = hotplugPoll;
        options.reader.sysInput = dir.filePath(u"sys"_s);
        options.reader.devInput = dir.filePath(u"dev"_s);
        service = std::make_unique<GamepadService>(pad, settings, std::move(options));
        service->start();
    }

    // Lines the pad wrote once what the controller thread handed over so far has arrived.
    QByteArrayList delivered()
    {
        QCoreApplication::sendPostedEvents();
        return output.take();
    }

    QTemporaryDir dir;
    QSettings settings;
    StampedOutput output;
    PadState pad {output};
    std::unique_ptr<GamepadService> service;
};

} // namespace

class TestGamepadReader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { test::onlyVirtualGamepads(); }
    void attachedAndRead();
    void buttons_data();
    void buttons();
    void triggerRestsReleased();
    void stickEndsWhereTheControllerLeftIt_data();
    void stickEndsWhereTheControllerLeftIt();
    void unplugLetsGo();
};

void TestGamepadReader::attachedAndRead()
{
    Fixture fixture;
    QSignalSpy reading(fixture.service.get(), &GamepadService::readingChanged);
    QVERIFY(reading.wait(5000));
    QVERIFY(fixture.service->reading());

    VirtualGamepad controller(*fixture.service, "Arcade Stick");
    QVERIFY(controller.attached());
    fixture.delivered();
    QCOMPARE(fixture.service->names(), QStringList {u"Arcade Stick"_s});
    QVERIFY(fixture.service->unreadable().isEmpty());
}

void TestGamepadReader::buttons_data()
{
    QTest::addColumn<int>("sdlButton");
    QTest::addColumn<QByteArray>("button");
    QTest::addColumn<int>("heldMs");

    QTest::newRow("bottom") << int(SDL_CONTROLLER_BUTTON_A) << "B"_ba << 0;
    QTest::newRow("d-pad left") << int(SDL_CONTROLLER_BUTTON_DPAD_LEFT) << "DLEFT"_ba << 0;
    // SDL holds back a guide button let go within 250 ms of its press, so that controllers which send
    // both at once still show a press.
    QTest::newRow("guide") << int(SDL_CONTROLLER_BUTTON_GUIDE) << "HOME"_ba << 250;
}

void TestGamepadReader::buttons()
{
    QFETCH(int, sdlButton);
    QFETCH(QByteArray, button);
    QFETCH(int, heldMs);
    // SDL lets a held-back guide button go when it is read again, at the latest on the next look
    // for hotplug.
    Fixture fixture(GamepadReaderOptions().hotplugPoll);
    VirtualGamepad controller(*fixture.service);
    QVERIFY(controller.attached());
    QCOMPARE(fixture.delivered(), QByteArrayList());

    controller.button(sdlButton, true);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(fixture.output.lines.size(), 1);
    const auto pressedAt = fixture.output.lines.first().at;
    QCOMPARE(fixture.output.take(), QByteArrayList {"press " + button});
    controller.button(sdlButton, false);
    if (heldMs == 0) {
        QCOMPARE(fixture.delivered(), QByteArrayList {"release " + button});
        return;
    }
    QTRY_COMPARE(fixture.output.lines.size(), 1);
    QCOMPARE(fixture.output.lines.first().text, "release " + button);
    // Held back, not merely late: the press line itself may have been written a little after
    // SDL saw the press.
    QVERIFY(fixture.output.lines.first().at - pressedAt >= std::chrono::milliseconds(heldMs - 50));
}

void TestGamepadReader::triggerRestsReleased()
{
    Fixture fixture;
    // A virtual trigger's axis spans the whole range: its bottom is the trigger at rest.
    VirtualGamepad controller(*fixture.service);
    QVERIFY(controller.attached());
    QCOMPARE(fixture.delivered(), QByteArrayList());
    controller.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1.0);
    QCOMPARE(fixture.delivered(), QByteArrayList {"press ZR"});
    controller.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0.45);
    QCOMPARE(fixture.delivered(), QByteArrayList());
    controller.trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 0.0);
    QCOMPARE(fixture.delivered(), QByteArrayList {"release ZR"});
}

void TestGamepadReader::stickEndsWhereTheControllerLeftIt_data()
{
    QTest::addColumn<int>("lastX");

    QTest::newRow("ends tilted") << 20000;
    QTest::newRow("ends centred") << 0;
}

void TestGamepadReader::stickEndsWhereTheControllerLeftIt()
{
    QFETCH(int, lastX);
    Fixture fixture;
    VirtualGamepad controller(*fixture.service);
    QVERIFY(controller.attached());

    // Tilted, then a burst of reports, each read as it comes: most wait on the controller thread
    // for the window of the line before, newest only.
    controller.stick(SDL_CONTROLLER_AXIS_LEFTX, 4000, 0);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(fixture.output.lines.size(), 1);
    QCOMPARE(fixture.output.lines.first().text, PadState::stickCommand(StickSide::left, stickPoint(4000, 0)));
    constexpr int moves = 100;
    for (int i = 1; i <= moves; ++i)
        controller.stick(SDL_CONTROLLER_AXIS_LEFTX, qint16(i == moves ? lastX : 4000 + 100 * i), 0, Delivery::sent);
    controller.read();
    const QByteArray last = PadState::stickCommand(StickSide::left, stickPoint(qint16(lastX), 0));
    QTRY_VERIFY(!fixture.output.lines.isEmpty() && fixture.output.lines.last().text == last);

    const QList<StampedOutput::Line> sticks = fixture.output.starting("setStick LEFT");
    QVERIFY2(sticks.size() < moves, qPrintable(QString::number(sticks.size())));
    for (qsizetype i = 1; i < sticks.size(); ++i)
        QVERIFY(sticks[i].at - sticks[i - 1].at >= GamepadService::stickInterval);
    // Nothing comes after where it ended.
    test::stickWindowsEnded();
    test::stickWindowsEnded();
    QCOMPARE(fixture.output.lines.last().text, last);
}

void TestGamepadReader::unplugLetsGo()
{
    Fixture fixture;
    VirtualGamepad staying(*fixture.service);
    auto leaving = std::make_unique<VirtualGamepad>(*fixture.service);
    QVERIFY(staying.attached() && leaving->attached());
    fixture.delivered();
    QCOMPARE(fixture.service->count(), 2);
    QSignalSpy changed(fixture.service.get(), &GamepadService::controllersChanged);

    staying.button(SDL_CONTROLLER_BUTTON_Y, true);
    leaving->button(SDL_CONTROLLER_BUTTON_Y, true);
    leaving->button(SDL_CONTROLLER_BUTTON_A, true);
    leaving->trigger(SDL_CONTROLLER_AXIS_TRIGGERRIGHT, 1.0);
    leaving->stick(SDL_CONTROLLER_AXIS_RIGHTX, -32768, 0);
    QCOMPARE(fixture.delivered(), (QByteArrayList {"press X", "press B", "press ZR", "setStick RIGHT -32768 0"}));

    leaving.reset();
    // What only the unplugged controller held goes; what the other still holds stays.
    QVERIFY(changed.wait(5000));
    QCOMPARE(fixture.service->count(), 1);
    // SDL centres a leaving controller and lets go of its buttons first, in its own order; what
    // is left goes with the controller.
    test::stickWindowsEnded();
    QByteArrayList lines = fixture.output.take();
    std::sort(lines.begin(), lines.end());
    QCOMPARE(lines, (QByteArrayList {"release B", "release ZR", "setStick RIGHT 0 0"}));
    QCOMPARE(changed.count(), 1);
    QVERIFY(fixture.pad.pressed().contains(PadButton::x));
}

QTEST_GUILESS_MAIN(TestGamepadReader)
#include "tst_gamepadreader.moc"
