// The console's screen: when the watch asks (only while input rests, never while a macro plays,
// at the chosen rate while someone looks), what it keeps of the answers, and the front that decodes
// and saves them.
#include "ConsoleScreen.h"
#include "SimulatedConsole.h"
#include "console/ScreenFront.h"
#include "console/ScreenWatch.h"
#include "console/SysBotBase.h"
#include "model/MacroPlayer.h"
#include "model/MacroScript.h"
#include "model/PadState.h"

#include <QImageReader>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tovrin;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using Refresh = ScreenWatch::Refresh;
using Viewer = ScreenWatch::Viewer;

namespace {

constexpr ScreenWatchTiming quick {300ms, 50ms};
// Input lines reach the console a little after the pad changed; the watch's quiet second is
// measured from the change.
constexpr qint64 deliveryMs = 50;

// A session linked to the simulated console on loopback, its pad, macros and the watch.
struct Rig
{
    Rig()
    {
        console.setPaceMs(0);
        console.setScreenshotMs(40);
        console.listen();
        settings.setValue(u"switchHost"_s, u"127.0.0.1"_s);
        SysBotBaseOptions options {console.port(), dir.path()};
        options.timers.heartbeatInterval = 300ms;
        session = std::make_unique<SysBotBase>(settings, options);
        pad = std::make_unique<PadState>(*session);
        macros = std::make_unique<MacroPlayer>(*pad);
        rest = std::make_unique<PadRest>(*pad);
        watch = std::make_unique<ScreenWatch>(*session, *rest, *macros, quick);
        // Every screenshot the console is asked for, checked as it is handled: nothing held and
        // nothing changed within the quiet time before it.
        QObject::connect(
            &console, &sim::SimulatedConsole::controllerChanged, &console, [this](const sim::ControllerState &state) {
                // Attaching is no input.
                sim::ControllerState input = state;
                input.attached = before.attached;
                if (input != before)
                    lastInputMs = console.elapsedMs();
                before = state;
            });
        QObject::connect(
            &console, &sim::SimulatedConsole::lineReceived, &console, [this](int, qint64 ms, const QByteArray &line) {
                if (line.trimmed() != "pixelPeek")
                    return;
                const sim::ControllerState held = console.controller();
                if (held.buttons != 0 || held.leftX != 0 || held.leftY != 0 || held.rightX != 0 || held.rightY != 0)
                    faults << u"asked at %1 ms with input held"_s.arg(ms);
                if (lastInputMs >= 0 && ms - lastInputMs < quick.quiet.count() - deliveryMs)
                    faults << u"asked %1 ms after an input"_s.arg(ms - lastInputMs);
            });
    }

    void link()
    {
        session->setEnabled(true);
        session->connect();
    }

    // Waits for that many heartbeats: time enough for the watch to have asked, had it wanted to.
    bool heartbeats(int count)
    {
        QSignalSpy answered(session.get(), &SysBotBase::heartbeatAnswered);
        return QTest::qWaitFor([&] { return answered.count() >= count; }, 10000);
    }

    // The screen the console showed in the watch's frame.
    std::optional<sim::ConsoleScreen> shown() const
    {
        return watch->frame() ? sim::ConsoleScreen::fromJpeg(watch->frame()->jpeg) : std::nullopt;
    }

    QTemporaryDir dir;
    sim::SimulatedConsole console;
    QSettings settings {dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat};
    std::unique_ptr<SysBotBase> session;
    std::unique_ptr<PadState> pad;
    std::unique_ptr<PadRest> rest;
    std::unique_ptr<MacroPlayer> macros;
    std::unique_ptr<ScreenWatch> watch;
    sim::ControllerState before;
    qint64 lastInputMs = -1;
    QStringList faults;
};

Macro macro(int id, const QString &text)
{
    auto parsed = MacroScript::parse(text);
    return {id, u"m"_s, std::get<std::vector<MacroNode>>(parsed)};
}

} // namespace

class TestScreenWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void newLinkShowsItsScreenAtOnce();
    void inputAlwaysGoesFirst_data();
    void inputAlwaysGoesFirst();
    void asksAtTheRateWhileSomeoneLooks_data();
    void asksAtTheRateWhileSomeoneLooks();
    void faultyScreenshotsAreDropped_data();
    void faultyScreenshotsAreDropped();
    void heartbeatTimesTheLinkNotTheScreenshot();
    void frontDecodesToFitAndSaves();
};

// Watched at the default rate: the first screenshot comes without being asked, and unlinking
// forgets it.
void TestScreenWatch::newLinkShowsItsScreenAtOnce()
{
    Rig rig;
    rig.watch->setWatching(Viewer::window, true);
    QCOMPARE(rig.watch->refresh(), Refresh::every5s);
    QSignalSpy frames(rig.watch.get(), &ScreenWatch::frameChanged);
    rig.link();
    QVERIFY(frames.wait(5000));
    QCOMPARE(rig.shown().value().frame, 1u);
    QCOMPARE(rig.watch->frame()->serial, 1u);
    QVERIFY(qAbs(rig.watch->frame()->takenAt - QDateTime::currentMSecsSinceEpoch()) < 5000);
    // Not again within the interval.
    QVERIFY(rig.heartbeats(3));
    QCOMPARE(rig.console.queries("pixelPeek"), 1);

    rig.session->stop();
    QTRY_VERIFY(!rig.watch->frame());
    QVERIFY2(rig.faults.isEmpty(), qPrintable(rig.faults.join(u", "_s)));
}

void TestScreenWatch::inputAlwaysGoesFirst_data()
{
    QTest::addColumn<QString>("input");
    QTest::newRow("a button held") << u"button"_s;
    QTest::newRow("a stick pushed") << u"stick"_s;
    QTest::newRow("moves that never rest a second") << u"moves"_s;
    QTest::newRow("a macro that waits") << u"macro"_s;
}

// A screenshot asked for while input is held, keeps changing or a macro plays waits for it to
// rest, and then comes; the console was never asked one meanwhile.
void TestScreenWatch::inputAlwaysGoesFirst()
{
    QFETCH(QString, input);
    Rig rig;
    rig.watch->setRefresh(Refresh::off);
    rig.link();
    QTRY_VERIFY(rig.session->readyToAsk());
    QVERIFY(rig.heartbeats(1));
    const InputSource key = InputSource::keyboard();
    QTimer moves;
    int moved = 0;
    if (input == u"button") {
        rig.pad->press(PadButton::a, key);
    } else if (input == u"stick") {
        rig.pad->setStick(StickSide::left, {0.5, 0}, key);
    } else if (input == u"moves") {
        // A change now and every 100 ms for three seconds: never a quiet 300 ms.
        const auto move = [&] {
            rig.pad->setStick(StickSide::right, {++moved % 2 ? 0.25 : 0.0, 0}, key);
            if (moved == 30)
                moves.stop();
        };
        QObject::connect(&moves, &QTimer::timeout, &moves, move);
        move();
        moves.start(100);
    } else {
        rig.macros->setMacros({macro(1, u"A 10ms\n1500ms\nB 10ms\n"_s)});
        rig.macros->play(1);
    }
    rig.watch->refreshNow();
    QVERIFY(rig.watch->waiting());
    QVERIFY(rig.heartbeats(4));
    QCOMPARE(rig.console.queries("pixelPeek"), 0);
    QVERIFY(rig.watch->waiting());

    rig.pad->releaseAll(key);
    QSignalSpy frames(rig.watch.get(), &ScreenWatch::frameChanged);
    QVERIFY(frames.wait(5000));
    QCOMPARE(rig.console.queries("pixelPeek"), 1);
    QVERIFY(!rig.watch->waiting());
    QCOMPARE(rig.shown().value().buttons, 0u);
    QVERIFY2(rig.faults.isEmpty(), qPrintable(rig.faults.join(u", "_s)));
}

void TestScreenWatch::asksAtTheRateWhileSomeoneLooks_data()
{
    QTest::addColumn<Refresh>("refresh");
    QTest::addColumn<int>("viewers");
    QTest::addColumn<bool>("asks");
    QTest::newRow("as fast as safe, the window looks") << Refresh::fastest << int(Viewer::window) << true;
    QTest::newRow("as fast as safe, a phone looks") << Refresh::fastest << int(Viewer::phones) << true;
    QTest::newRow("as fast as safe, nobody looks") << Refresh::fastest << 0 << false;
    QTest::newRow("off, the window looks") << Refresh::off << int(Viewer::window) << false;
}

// Automatic screenshots one after another while someone looks and the rate allows; none else,
// but one asked for still comes.
void TestScreenWatch::asksAtTheRateWhileSomeoneLooks()
{
    QFETCH(Refresh, refresh);
    QFETCH(int, viewers);
    QFETCH(bool, asks);
    Rig rig;
    rig.watch->setRefresh(refresh);
    for (const Viewer viewer : {Viewer::window, Viewer::phones})
        rig.watch->setWatching(viewer, (viewers & int(viewer)) != 0);
    rig.link();
    QSignalSpy sent(&rig.console, &sim::SimulatedConsole::screenshotSent);
    if (asks) {
        QTRY_VERIFY_WITH_TIMEOUT(sent.count() >= 4, 5000);
        QTRY_COMPARE(rig.watch->frame().value_or(ScreenWatch::Frame {}).serial, quint64(sent.count()));
    } else {
        QVERIFY(rig.heartbeats(4));
        QCOMPARE(sent.count(), 0);
        QVERIFY(!rig.watch->frame());
        QSignalSpy frames(rig.watch.get(), &ScreenWatch::frameChanged);
        rig.watch->refreshNow();
        QVERIFY(frames.wait(5000));
        QVERIFY(rig.heartbeats(2));
        QCOMPARE(rig.console.queries("pixelPeek"), 1);
    }
    QVERIFY2(rig.faults.isEmpty(), qPrintable(rig.faults.join(u", "_s)));
}

void TestScreenWatch::faultyScreenshotsAreDropped_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("logged");
    const QByteArray screen = sim::ConsoleScreen {}.toJpeg().toHex().toUpper();
    QTest::newRow("an error message") << "capsscCaptureJpegScreenShot() failed: 0x1\n"_ba << u"not hex"_s;
    QTest::newRow("cut short in the line") << screen.first(screen.size() / 4 * 2 + 1) + '\n' << u"odd number"_s;
    QTest::newRow("without its end marker") << screen.first(screen.size() - 4) + '\n' << u"not a whole JPEG"_s;
    QTest::newRow("past the cap") << QByteArray(2 * ScreenWatch::maxJpegBytes + 2, 'A') + '\n'
                                  << u"is over 524288 bytes"_s;
}

// A garbled or truncated screenshot is dropped with a log line; the link stays and the next
// screenshot shows.
void TestScreenWatch::faultyScreenshotsAreDropped()
{
    QFETCH(QByteArray, reply);
    QFETCH(QString, logged);
    Rig rig;
    rig.watch->setRefresh(Refresh::off);
    rig.console.setScreenReply(reply);
    rig.link();
    QTRY_VERIFY(rig.session->readyToAsk());
    QSignalSpy failed(rig.session.get(), &SysBotBase::failed);
    QSignalSpy sent(&rig.console, &sim::SimulatedConsole::screenshotSent);
    QTest::ignoreMessage(QtInfoMsg, QRegularExpression(u"screenshot .*%1"_s.arg(QRegularExpression::escape(logged))));
    rig.watch->refreshNow();
    QVERIFY(sent.wait(5000));
    QVERIFY(rig.heartbeats(1));
    QVERIFY(!rig.watch->frame());

    rig.console.setScreenReply(std::nullopt);
    QSignalSpy frames(rig.watch.get(), &ScreenWatch::frameChanged);
    rig.watch->refreshNow();
    QVERIFY(frames.wait(5000));
    QVERIFY(rig.shown().has_value());
    QCOMPARE(failed.count(), 0);
}

// Screenshots one after another at the console's own pace: every heartbeat still measures the
// link, never a screenshot it waited behind.
void TestScreenWatch::heartbeatTimesTheLinkNotTheScreenshot()
{
    Rig rig;
    rig.console.setScreenshotMs(400);
    rig.watch->setRefresh(Refresh::fastest);
    rig.watch->setWatching(Viewer::window, true);
    QList<std::chrono::microseconds> trips;
    connect(rig.session.get(), &SysBotBase::heartbeatAnswered, this,
        [&](std::chrono::microseconds trip) { trips << trip; });
    rig.link();
    QSignalSpy sent(&rig.console, &sim::SimulatedConsole::screenshotSent);
    QTRY_VERIFY_WITH_TIMEOUT(sent.count() >= 5 && trips.size() >= 4, 10000);
    for (const std::chrono::microseconds trip : trips)
        QVERIFY2(trip < 200ms, qPrintable(u"a round trip of %1 us"_s.arg(trip.count())));
    QCOMPARE(rig.session->status(), ConsoleStatus::connected());
}

// The window gets the screenshot at the size it shows, aspect kept and never enlarged; saving
// writes it whole as a PNG; the rate is kept in the settings.
void TestScreenWatch::frontDecodesToFitAndSaves()
{
    Rig rig;
    rig.settings.setValue(ScreenFront::refreshKey, u"2s"_s);
    ScreenFront front(*rig.watch, rig.settings);
    QCOMPARE(front.refresh(), Refresh::every2s);
    QCOMPARE(rig.watch->refresh(), Refresh::every2s);
    front.setDisplaySize({400, 400});
    front.setWatching(true);
    QSignalSpy images(&front, &ScreenFront::imageChanged);
    rig.link();
    QVERIFY(images.wait(5000));
    QCOMPARE(front.image().size(), QSize(400, 225));
    QVERIFY(front.hasFrame());
    front.setDisplaySize({4000, 4000});
    QVERIFY(images.wait(5000));
    QCOMPARE(front.image().size(), QSize(sim::ConsoleScreen::width, sim::ConsoleScreen::height));
    QCOMPARE(front.ageText(front.takenAt() + 500), u"刚刚"_s);
    QCOMPARE(front.ageText(front.takenAt() + 42'000), u"42 秒前"_s);

    const QString path = rig.dir.filePath(u"shot.png"_s);
    QSignalSpy saved(&front, &ScreenFront::saved);
    front.saveTo(QUrl::fromLocalFile(path));
    QVERIFY(saved.wait(5000));
    QCOMPARE(saved.first().at(1).toBool(), true);
    QCOMPARE(QImageReader(path).format(), "png"_ba);
    const std::optional<sim::ConsoleScreen> screen = sim::ConsoleScreen::read(QImage(path));
    QCOMPARE(screen.value().frame, rig.shown().value().frame);
    QVERIFY(front.saveError().isEmpty());

    front.saveTo(QUrl::fromLocalFile(rig.dir.filePath(u"missing/shot.png"_s)));
    QVERIFY(saved.wait(5000));
    QCOMPARE(saved.last().at(1).toBool(), false);
    QVERIFY(front.saveError().contains(u"missing/shot.png"_s));

    front.setRefresh(Refresh::fastest);
    QCOMPARE(rig.settings.value(ScreenFront::refreshKey).toString(), u"fastest"_s);
    QCOMPARE(rig.watch->refresh(), Refresh::fastest);
}

QTEST_GUILESS_MAIN(TestScreenWatch)
#include "tst_screenwatch.moc"
