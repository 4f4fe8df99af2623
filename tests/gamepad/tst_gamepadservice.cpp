#include "StampedOutput.h"
#include "gamepad/GamepadMapping.h"
#include "gamepad/GamepadService.h"
#include "model/PadState.h"
#include "model/Turbo.h"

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
using Clock = std::chrono::steady_clock;

namespace {

constexpr qint32 first = 1;
constexpr qint32 second = 2;

// The controller thread's part played by the test: it hands over batches of events, on the test's
// thread, read whenever the test says.
class HandedSource final : public GamepadSource
{
public:
    bool start(Sink sink) override
    {
        m_sink = std::move(sink);
        return true;
    }

    // Events without a reading time were read now.
    void hand(std::vector<GamepadEvent> events)
    {
        for (GamepadEvent &event : events) {
            if (event.readAt == Clock::time_point())
                event.readAt = Clock::now();
        }
        m_sink(std::move(events));
    }

private:
    Sink m_sink;
};

// A pad, the service feeding it from a source the test hands batches to, and settings in a
// directory of their own.
struct Fixture
{
    Fixture() : settings(dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat) { restart(); }

    // A new service, as at the next start of the application.
    void restart()
    {
        service.reset();
        auto handed = std::make_unique<HandedSource>();
        source = handed.get();
        service = std::make_unique<GamepadService>(pad, settings, std::move(handed));
        service->start();
    }

    // Hands the service a batch as the controller thread does, and returns the lines the pad wrote
    // once it arrived.
    QByteArrayList hand(std::vector<GamepadEvent> events)
    {
        source->hand(std::move(events));
        QCoreApplication::sendPostedEvents();
        return output.take();
    }

    // The same, once the stick windows have ended too.
    QByteArrayList settle(std::vector<GamepadEvent> events = {})
    {
        if (!events.empty())
            source->hand(std::move(events));
        QCoreApplication::sendPostedEvents();
        test::stickWindowsEnded();
        return output.take();
    }

    QTemporaryDir dir;
    QSettings settings;
    StampedOutput output;
    PadState pad {output};
    HandedSource *source = nullptr;
    std::unique_ptr<GamepadService> service;
};

GamepadEvent attached(qint32 id)
{
    return GamepadEvent::attached(id, u"Controller %1"_s.arg(id));
}

GamepadEvent press(qint32 id, PadButton button, bool down = true)
{
    return GamepadEvent::pressed(id, button, down);
}

GamepadEvent move(qint32 id, StickSide side, StickPoint point)
{
    return GamepadEvent::moved(id, side, point);
}

} // namespace

class TestGamepadService : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readingOnceStarted();
    void controllersListed();
    void buttonsAtOnce_data();
    void buttonsAtOnce();
    void sticks();
    void controllersAndKeyboardHoldTogether();
    void unplugReleases();
    void turboAndMacroButtons();
    void stickLinesPaced_data();
    void stickLinesPaced();
    void switchedOffIgnoresAndReleases();
    void resetDropsWaitingMoves();
    void movesReadBeforeAResetDoNotCount();
    void unreadableOncePerChange();
};

void TestGamepadService::readingOnceStarted()
{
    Fixture fixture;
    QVERIFY(!fixture.service->reading());
    QSignalSpy reading(fixture.service.get(), &GamepadService::readingChanged);
    fixture.hand({GamepadEvent::started()});
    QVERIFY(fixture.service->reading());
    QCOMPARE(reading.count(), 1);
    fixture.hand({GamepadEvent::started()});
    QCOMPARE(reading.count(), 1);
}

void TestGamepadService::controllersListed()
{
    Fixture fixture;
    QSignalSpy changed(fixture.service.get(), &GamepadService::controllersChanged);
    // In the order they came; one without a name is called what it is.
    fixture.hand({attached(first), GamepadEvent::attached(second, QString())});
    QCOMPARE(fixture.service->names(), (QStringList {u"Controller 1"_s, u"手柄"_s}));
    QCOMPARE(fixture.service->count(), 2);
    QCOMPARE(changed.count(), 2);
    fixture.hand({GamepadEvent::detached(first)});
    QCOMPARE(fixture.service->names(), QStringList {u"手柄"_s});
    QCOMPARE(changed.count(), 3);
    // One that is not listed goes without a word.
    fixture.hand({GamepadEvent::detached(first)});
    QCOMPARE(changed.count(), 3);
}

void TestGamepadService::buttonsAtOnce_data()
{
    QTest::addColumn<PadButton>("button");
    for (const PadButton button : allPadButtons)
        QTest::addRow("%s", rawValue(button).data()) << button;
}

void TestGamepadService::buttonsAtOnce()
{
    QFETCH(PadButton, button);
    Fixture fixture;
    fixture.hand({attached(first)});
    const QByteArray name(rawValue(button).data(), rawValue(button).size());
    QCOMPARE(fixture.hand({press(first, button)}), QByteArrayList {"press " + name});
    QCOMPARE(fixture.hand({press(first, button, false)}), QByteArrayList {"release " + name});
}

void TestGamepadService::sticks()
{
    Fixture fixture;
    fixture.hand({attached(first)});

    QCOMPARE(fixture.settle({move(first, StickSide::left, {0, 1})}), QByteArrayList {"setStick LEFT 0 32767"});
    QCOMPARE(fixture.settle({move(first, StickSide::right, {1, 0})}), QByteArrayList {"setStick RIGHT 32767 0"});
    QCOMPARE(fixture.settle({move(first, StickSide::left, {})}), QByteArrayList {"setStick LEFT 0 0"});
    QCOMPARE(fixture.pad.stick(StickSide::right), (StickPoint {1, 0}));
}

void TestGamepadService::turboAndMacroButtons()
{
    Fixture fixture;
    Turbo turbo(fixture.pad);
    QList<std::pair<int, bool>> triggers;
    connect(&fixture.pad, &PadState::macroTriggered, this, [&](int id, bool down) { triggers.append({id, down}); });
    fixture.hand({attached(first)});
    QSignalSpy turboChanged(fixture.service.get(), &GamepadService::turboChanged);
    fixture.service->setTurbo(static_cast<int>(PadButton::zr), 20);
    fixture.service->setTurbo(static_cast<int>(PadButton::zr), 20);
    QCOMPARE(turboChanged.size(), 1);
    fixture.service->setMacroButtons({{PadButton::minus, 7}});

    QCOMPARE(fixture.hand({press(first, PadButton::zr)}), QByteArrayList {"press ZR"});
    QCOMPARE(turbo.running(), 1);
    // The button no longer turbo while held: its release still ends the series.
    fixture.service->setTurbo(-1, 20);
    fixture.hand({press(first, PadButton::zr, false)});
    QCOMPARE(turbo.running(), 0);
    QVERIFY(!fixture.pad.pressed().contains(PadButton::zr));

    // A macro's button triggers it and presses nothing; unplugged, its trigger comes up.
    QCOMPARE(fixture.hand({press(first, PadButton::minus)}), QByteArrayList());
    QCOMPARE(triggers, (QList<std::pair<int, bool>> {{7, true}}));
    fixture.hand({GamepadEvent::detached(first)});
    QCOMPARE(triggers, (QList<std::pair<int, bool>> {{7, true}, {7, false}}));

    // The turbo button is kept for the next start; a name that is no button is none.
    fixture.service->setTurbo(static_cast<int>(PadButton::a), 12);
    fixture.restart();
    QCOMPARE(fixture.service->turboButton(), static_cast<int>(PadButton::a));
    QCOMPARE(fixture.service->turboRate(), 12);
    fixture.settings.setValue(u"gamepadTurbo"_s, u"TURBO"_s);
    fixture.settings.setValue(u"gamepadTurboRate"_s, 900);
    fixture.restart();
    QCOMPARE(fixture.service->turboButton(), -1);
    QCOMPARE(fixture.service->turboRate(), 30);
}

void TestGamepadService::controllersAndKeyboardHoldTogether()
{
    Fixture fixture;
    fixture.hand({attached(first), attached(second)});

    fixture.source->hand({press(first, PadButton::a)});
    fixture.source->hand({press(second, PadButton::a)});
    fixture.pad.press(PadButton::a, InputSource::keyboard());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(fixture.output.take(), QByteArrayList {"press A"});

    fixture.source->hand({press(first, PadButton::a, false)});
    QCoreApplication::sendPostedEvents();
    fixture.pad.release(PadButton::a, InputSource::keyboard());
    QCOMPARE(fixture.settle(), QByteArrayList());
    QVERIFY(fixture.pad.pressed().contains(PadButton::a));

    QCOMPARE(fixture.hand({press(second, PadButton::a, false)}), QByteArrayList {"release A"});
}

void TestGamepadService::unplugReleases()
{
    Fixture fixture;
    fixture.hand({attached(first), attached(second)});
    QSignalSpy changed(fixture.service.get(), &GamepadService::controllersChanged);

    QCOMPARE(fixture.settle({press(first, PadButton::x), press(second, PadButton::x), press(second, PadButton::b),
                 press(second, PadButton::zr), move(second, StickSide::right, {-1, 0})}),
        (QByteArrayList {"press X", "press B", "press ZR", "setStick RIGHT -32768 0"}));

    // What only the unplugged controller held goes; what the other still holds stays.
    QByteArrayList lines = fixture.hand({GamepadEvent::detached(second)});
    std::sort(lines.begin(), lines.end());
    QCOMPARE(lines, (QByteArrayList {"release B", "release ZR", "setStick RIGHT 0 0"}));
    QCOMPARE(fixture.service->count(), 1);
    QCOMPARE(changed.count(), 1);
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
    fixture.hand({attached(first)});

    // A controller streaming its stick at 1 kHz for 0.2 s, with a button in the middle of it.
    using namespace std::chrono;
    const auto start = steady_clock::now();
    constexpr int moves = 200;
    for (int i = 1; i <= moves; ++i) {
        fixture.source->hand(
            {move(first, StickSide::left, stickPoint(qint16(i == moves ? lastX : 4000 + 100 * i), 0))});
        if (i == moves / 2)
            fixture.source->hand({press(first, PadButton::b)});
        // Keep to 1 kHz: the event loop runs, and no move comes early.
        QCoreApplication::processEvents();
        while (steady_clock::now() < start + milliseconds(i)) { }
    }
    const auto elapsed = steady_clock::now() - start;
    QCoreApplication::sendPostedEvents();
    test::stickWindowsEnded();

    const QList<StampedOutput::Line> sticks = fixture.output.starting("setStick LEFT");
    QCOMPARE(fixture.output.starting("press B").size(), 1);
    QVERIFY(!sticks.isEmpty());
    for (qsizetype i = 1; i < sticks.size(); ++i) {
        const auto gap = duration_cast<microseconds>(sticks[i].at - sticks[i - 1].at);
        QVERIFY2(gap >= GamepadService::stickInterval, qPrintable(u"%1 µs between lines"_s.arg(gap.count())));
    }
    // At most one line per window, and the last value arrives.
    QVERIFY2(sticks.size() <= elapsed / GamepadService::stickInterval + 2, qPrintable(QString::number(sticks.size())));
    QVERIFY2(sticks.size() >= elapsed / GamepadService::stickInterval / 2, qPrintable(QString::number(sticks.size())));
    QCOMPARE(sticks.last().text, PadState::stickCommand(StickSide::left, stickPoint(qint16(lastX), 0)));
}

void TestGamepadService::switchedOffIgnoresAndReleases()
{
    Fixture fixture;
    QVERIFY(fixture.service->enabled());
    fixture.hand({attached(first)});
    QCOMPARE(fixture.settle({press(first, PadButton::dup), move(first, StickSide::left, {1, 0})}),
        (QByteArrayList {"press DUP", "setStick LEFT 32767 0"}));

    QSignalSpy enabledChanged(fixture.service.get(), &GamepadService::enabledChanged);
    fixture.service->setEnabled(false);
    QCOMPARE(enabledChanged.count(), 1);
    QCOMPARE(fixture.output.take(), (QByteArrayList {"release DUP", "setStick LEFT 0 0"}));
    QCOMPARE(fixture.settle({press(first, PadButton::dup, false), press(first, PadButton::b),
                 move(first, StickSide::left, {-1, 0})}),
        QByteArrayList());
    // Still listed: the card shows what is attached either way.
    QCOMPARE(fixture.service->count(), 1);

    // Saved, and read back by the next start.
    fixture.settings.sync();
    QCOMPARE(fixture.settings.value(u"gamepadsEnabled"_s).toBool(), false);
    fixture.restart();
    QVERIFY(!fixture.service->enabled());
    fixture.service->setEnabled(true);
    fixture.hand({attached(second)});
    QCOMPARE(fixture.hand({press(second, PadButton::b)}), QByteArrayList {"press B"});
}

void TestGamepadService::resetDropsWaitingMoves()
{
    Fixture fixture;
    fixture.hand({attached(first)});
    QCOMPARE(fixture.hand({move(first, StickSide::left, {1, 0})}), QByteArrayList {"setStick LEFT 32767 0"});
    // Within the window the next move waits for its end.
    QCOMPARE(fixture.hand({move(first, StickSide::left, {-1, 0})}), QByteArrayList());

    // A reset lets go of everything, and the move that waited does not come back after it.
    fixture.pad.releaseEverything();
    QCOMPARE(fixture.output.take(), (QByteArrayList {"setStick LEFT 0 0", "setStick RIGHT 0 0"}));
    QCOMPARE(fixture.settle(), QByteArrayList());
    // The controller's next move counts again.
    QCOMPARE(fixture.settle({move(first, StickSide::left, {0, 1})}), QByteArrayList {"setStick LEFT 0 32767"});
}

void TestGamepadService::movesReadBeforeAResetDoNotCount()
{
    Fixture fixture;
    fixture.hand({attached(first)});
    QCOMPARE(fixture.hand({press(first, PadButton::b)}), QByteArrayList {"press B"});

    // A move read before the reset reaches the service after it: it waited on the controller
    // thread for its window. Like one that waited here, it does not count.
    const Clock::time_point before = Clock::now();
    fixture.pad.releaseEverything();
    QCOMPARE(fixture.output.take(), (QByteArrayList {"release B", "setStick LEFT 0 0", "setStick RIGHT 0 0"}));
    GamepadEvent late = move(first, StickSide::left, {1, 0});
    late.readAt = before;
    QCOMPARE(fixture.settle({late}), QByteArrayList());
    QCOMPARE(fixture.pad.stick(StickSide::left), StickPoint());
    // Read after it, it does.
    QCOMPARE(fixture.settle({move(first, StickSide::left, {1, 0})}), QByteArrayList {"setStick LEFT 32767 0"});
}

void TestGamepadService::unreadableOncePerChange()
{
    Fixture fixture;
    QSignalSpy changed(fixture.service.get(), &GamepadService::unreadableChanged);
    fixture.hand({GamepadEvent::cannotOpen({u"Old Joystick"_s})});
    QCOMPARE(fixture.service->unreadable(), QStringList {u"Old Joystick"_s});
    QCOMPARE(changed.count(), 1);
    fixture.hand({GamepadEvent::cannotOpen({u"Old Joystick"_s})});
    QCOMPARE(changed.count(), 1);
    fixture.hand({GamepadEvent::cannotOpen({})});
    QCOMPARE(fixture.service->unreadable(), QStringList());
    QCOMPARE(changed.count(), 2);
}

QTEST_GUILESS_MAIN(TestGamepadService)
#include "tst_gamepadservice.moc"
