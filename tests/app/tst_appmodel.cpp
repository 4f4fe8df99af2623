#include "AppFixture.h"
#include "ScriptedSource.h"
#include "VirtualGamepad.h"
#include "app/IdleInhibitor.h"
#include "keyboard/KeyCodes.h"

#include <QRegularExpression>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QWebSocket>

#include <sys/resource.h>

#include <algorithm>

using namespace tovrin;
using namespace Qt::StringLiterals;
using Step = AppModel::LinkStep;

namespace {

const QString linkNotFound
    = u"局域网里没找到游戏机。确认它醒着、连着同一个 Wi-Fi，并且启动的是装了 sys-botbase 的系统。Tovrin会继续在后台重试。"_s;
const QString searchNotFound
    = u"局域网里没找到。确认游戏机醒着、连着同一个 Wi-Fi，并且启动的是装了 sys-botbase 的系统。"_s;

int countOf(const QByteArrayList &lines, const QByteArray &line)
{
    return int(std::count(lines.begin(), lines.end(), line));
}

} // namespace

class TestAppModel : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void launchWithSavedWishOnlyReconnects();
    void linkResetsOnceThenResyncs();
    void settingLinkedAgainDoesNothing();
    void unlinkingLetsGo();
    void emptyHostSearchesAtOnce();
    void searchFindingNothing();
    void manualSearch();
    void fullPhoneServerLeavesRoomForTheConsole();
    void stayingAwakeFollowsPlay();
    void aFourthSourceNeedsOnlyTheList();
    void gamepadPlaysTheConsole();
    void keyMapFollowsTheGame();
    void reportSaysWhatABugReportWants();
};

void TestAppModel::launchWithSavedWishOnlyReconnects()
{
    test::AppFixture app;
    // As another process (or a person) wrote it: INI values come back as text.
    app.save(u"linked"_s, u"true"_s);
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    AppModel &model = app.model();
    QVERIFY(model.linked());
    model.start();
    QVERIFY(model.console()->enabled());
    QCOMPARE(model.console()->status(), ConsoleStatus::connecting());
    QTRY_VERIFY(model.console()->version().has_value());
    QCOMPARE(model.linkStep(), Step::idle);
    QVERIFY(!model.keyboard()->capturing());
    QCOMPARE(countOf(app.lines(), "detachController"), 0);
    // The pad's own re-send ran instead.
    QCOMPARE(countOf(app.lines(), "setStick LEFT 0 0"), 1);
}

void TestAppModel::linkResetsOnceThenResyncs()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    AppModel &model = app.model();
    model.start();
    QSignalSpy steps(&model, &AppModel::linkStepChanged);
    model.setLinked(true);
    QTRY_COMPARE(model.linkStep(), Step::connecting);
    QTRY_COMPARE_WITH_TIMEOUT(model.linkStep(), Step::idle, 4000);
    QCOMPARE(steps.count(), 2);
    QVERIFY(model.keyboard()->capturing());
    QVERIFY(QSettings(app.settings->fileName(), QSettings::IniFormat).value(u"linked"_s).toBool());

    QTRY_VERIFY(model.console()->version().has_value());
    QByteArrayList lines = app.lines();
    QCOMPARE(countOf(lines, "detachController"), 1);
    QCOMPARE(countOf(lines, "release A"), 1);
    const auto detached = app.console.controller();
    QVERIFY(!detached.attached);
    QCOMPARE(detached.heldButtons(), QStringList());

    // A later ready re-sends the pad's state and resets nothing.
    model.pad()->press(PadButton::b, InputSource::keyboard());
    QTRY_VERIFY(app.console.controller().isHeld(QLatin1StringView("B")));
    app.console.clearLines();
    model.console()->restart();
    // The re-send follows the ready, so a reset would already be among the lines.
    QTRY_COMPARE(countOf(app.lines(), "press B"), 1);
    lines = app.lines();
    QVERIFY(lines.contains("getVersion"));
    QCOMPARE(countOf(lines, "detachController"), 0);
}

void TestAppModel::settingLinkedAgainDoesNothing()
{
    test::AppFixture app;
    app.consoleTimers = test::AppFixture::quickTimers();
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    AppModel &model = app.model();
    QSignalSpy linked(&model, &AppModel::linkedChanged);
    model.setLinked(true);
    model.setLinked(true);
    QCOMPARE(linked.count(), 1);
    QTRY_COMPARE(model.console()->status(), ConsoleStatus::connected());
    QTRY_COMPARE(countOf(app.lines(), "detachController"), 1);
    // A second attempt would have made its connection by the next heartbeat.
    QSignalSpy answered(model.console(), &ConsoleFront::heartbeatAnswered);
    QVERIFY(answered.wait(5000));
    QCOMPARE(app.console.connectionsAccepted(), 1);
    QCOMPARE(countOf(app.lines(), "detachController"), 1);
}

void TestAppModel::unlinkingLetsGo()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    AppModel &model = app.model();
    model.setLinked(true);
    QTRY_VERIFY(model.console()->version().has_value());
    model.pad()->press(PadButton::zr, InputSource::keyboard());
    QTRY_VERIFY(app.console.controller().isHeld(QLatin1StringView("ZR")));
    app.console.clearLines();

    model.setLinked(false);
    QCOMPARE(model.linkStep(), Step::idle);
    QVERIFY(!model.keyboard()->capturing());
    QVERIFY(model.pad()->pressed().isEmpty());
    QTRY_COMPARE(model.console()->status(), ConsoleStatus::idle());
    QTRY_COMPARE(
        app.lines(), (QByteArrayList {"release ZR", "setStick LEFT 0 0", "setStick RIGHT 0 0", "detachController"}));
    QCOMPARE(QSettings(app.settings->fileName(), QSettings::IniFormat).value(u"linked"_s).toString(), u"false"_s);
}

void TestAppModel::emptyHostSearchesAtOnce()
{
    test::AppFixture app;
    app.scanAddresses = {};
    AppModel &model = app.model();
    QList<Step> steps;
    connect(&model, &AppModel::linkStepChanged, this, [&] { steps << model.linkStep(); });
    QElapsedTimer clock;
    clock.start();
    model.setLinked(true);
    QTRY_COMPARE(model.discoverMessage(), std::optional(linkNotFound));
    QVERIFY(clock.elapsed() < 2000);
    QCOMPARE(steps, (QList {Step::connecting, Step::searching, Step::idle}));
    QCOMPARE(app.scans.load(), 1);
}

void TestAppModel::searchFindingNothing()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    app.console.setRefusingConnections(true);
    AppModel &model = app.model();
    model.setLinked(true);
    QTRY_COMPARE_WITH_TIMEOUT(model.discoverMessage(), std::optional(linkNotFound), 10000);
    QCOMPARE(model.linkStep(), Step::idle);
    QVERIFY(model.linked());
    QVERIFY(model.console()->enabled());
    // The session goes on retrying the saved host by itself.
    QVERIFY(app.console.setRefusingConnections(false));
    QTRY_COMPARE_WITH_TIMEOUT(model.console()->status(), ConsoleStatus::connected(), 3000);
    QTRY_COMPARE(countOf(app.lines(), "detachController"), 1);
}

void TestAppModel::manualSearch()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"10.1.2.3"_s);
    AppModel &model = app.model();
    QSignalSpy discovering(&model, &AppModel::discoveringChanged);
    model.discover();
    model.discover();
    QVERIFY(model.discovering());
    QTRY_VERIFY_WITH_TIMEOUT(!model.discovering(), 5000);
    QCOMPARE(discovering.count(), 2);
    QCOMPARE(app.scans.load(), 1);
    // Found, but the session is not wanted: only the host changes.
    QCOMPARE(model.console()->host(), u"127.0.0.1"_s);
    QCOMPARE(model.console()->status(), ConsoleStatus::idle());
    QCOMPARE(model.linkStep(), Step::idle);
    QVERIFY(!model.console()->enabled());

    app.scanAddresses = {};
    model.discover();
    QTRY_COMPARE(model.discoverMessage(), std::optional(searchNotFound));
    QCOMPARE(model.console()->host(), u"127.0.0.1"_s);
}

void TestAppModel::stayingAwakeFollowsPlay()
{
    test::AppFixture app;
    AppModel &model = app.model();
    model.start();
    const IdleInhibitor &idle = *model.idleInhibitor();
    model.keyboard()->setCapturing(true);
    // Capturing, but nothing to play on.
    QVERIFY(!idle.wanted());
    model.setLinked(true);
    QVERIFY(idle.wanted());
    model.keyboard()->setCapturing(false);
    QVERIFY(!idle.wanted());
    model.keyboard()->setCapturing(true);
    QVERIFY(idle.wanted());
    model.setLinked(false);
    QVERIFY(!idle.wanted());
}

void TestAppModel::aFourthSourceNeedsOnlyTheList()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    app.moreSources = {[](PadState &pad, QObject *parent) { return new test::ScriptedSource(pad, parent); }};
    AppModel &model = app.model();
    QCOMPARE(model.sources().constLast()->displayName(), u"script"_s);
    // The source itself lives in the input path; the list holds its front.
    auto *script = static_cast<test::ScriptedSource *>(model.inputCore().moreSources.constLast());
    model.start();
    QVERIFY(script->started);

    // Linked, a source in play keeps the desktop awake, and what it presses reaches the console.
    model.setLinked(true);
    QTRY_VERIFY(app.lines().contains("detachController"));
    model.keyboard()->setCapturing(false);
    const IdleInhibitor &idle = *model.idleInhibitor();
    QVERIFY(!idle.wanted());
    script->setActive(true);
    QVERIFY(idle.wanted());
    script->press(PadButton::zr);
    QTRY_VERIFY(app.console.controller().isHeld(QLatin1StringView("ZR")));
    // Out of play, it lets go.
    script->setActive(false);
    QVERIFY(!idle.wanted());
    QTRY_VERIFY(!app.console.controller().isHeld(QLatin1StringView("ZR")));
}

void TestAppModel::fullPhoneServerLeavesRoomForTheConsole()
{
    // The usual soft limit: a LAN client holding every connection it can must still leave the
    // console link room to reconnect.
    rlimit saved {};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &saved) == 0);
    rlimit usual = saved;
    usual.rlim_cur = std::min<rlim_t>(saved.rlim_max, 1024);
    QVERIFY(setrlimit(RLIMIT_NOFILE, &usual) == 0);
    const auto restore = qScopeGuard([&] { setrlimit(RLIMIT_NOFILE, &saved); });

    test::AppFixture app;
    app.save(u"linked"_s, u"true"_s);
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    // One loopback client takes every place, as many LAN addresses could.
    const PhoneServerOptions limits;
    app.phonesPerAddress = limits.maxPhones;
    AppModel &model = app.model();
    model.start();
    QTRY_VERIFY(model.console()->version().has_value());

    // More phones than the cap, then far more idle HTTP clients and silent handshakes than the
    // caps allow; each holds a descriptor in this process on both ends.
    std::vector<std::unique_ptr<QWebSocket>> phones;
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"refused a phone from"_s));
    for (int i = 0; i < limits.maxPhones + 8; ++i) {
        phones.push_back(std::make_unique<QWebSocket>());
        phones.back()->open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(model.phone()->webSocketPort())));
    }
    QTRY_COMPARE_WITH_TIMEOUT(model.phone()->phones(), limits.maxPhones, 10000);
    std::vector<std::unique_ptr<QTcpSocket>> idle;
    for (int i = 0; i < 2 * (limits.maxHttpConnections + limits.maxHandshakes); ++i) {
        idle.push_back(std::make_unique<QTcpSocket>());
        idle.back()->connectToHost(
            QHostAddress::LocalHost, i % 2 ? model.phone()->httpPort() : model.phone()->webSocketPort());
    }
    // Those past the caps and the listen backlog stay unanswered; the rest fill the server.
    const auto full = [&] {
        const QList<PhoneListener *> listeners = model.inputCore().phone.findChildren<PhoneListener *>();
        return listeners.size() == 2 && std::all_of(listeners.begin(), listeners.end(), [&](PhoneListener *listener) {
            return listener->open()
                == (listener->port() == model.phone()->httpPort() ? limits.maxHttpConnections : limits.maxHandshakes);
        });
    };
    QTRY_VERIFY_WITH_TIMEOUT(full(), 10000);

    // The console drops the link; it comes back.
    const int accepted = app.console.connectionsAccepted();
    app.console.setCloseAfterLines(1);
    QTRY_VERIFY_WITH_TIMEOUT(model.console()->status().kind() != ConsoleStatus::Kind::connected, 5000);
    app.console.setCloseAfterLines(-1);
    QTRY_COMPARE_WITH_TIMEOUT(model.console()->status(), ConsoleStatus::connected(), 5000);
    QVERIFY(app.console.connectionsAccepted() > accepted);
    // And a phone already in still plays.
    phones.front()->sendTextMessage(uR"({"t":"d","b":"Y"})"_s);
    QTRY_VERIFY(app.console.controller().isHeld(QLatin1StringView("Y")));
}

void TestAppModel::reportSaysWhatABugReportWants()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    AppModel &model = app.model();
    model.start();
    model.setLinked(true);
    QSignalSpy answered(model.console(), &ConsoleFront::heartbeatAnswered);
    QVERIFY(answered.wait(5000));
    const QString report = model.report();
    for (const QString &line : {u"Console: 127.0.0.1, port 6000, link on"_s, u"Console status: connected"_s,
             u"sys-botbase: 2.5"_s, u"Link cause: None"_s, u"Phone ports: HTTP "_s, u"Firewall: "_s})
        QVERIFY2(report.contains(line), qPrintable(line + u" not in:\n"_s + report));
    // The round trip just answered is in it, as a number of milliseconds.
    QVERIFY2(report.contains(QRegularExpression(u"Round trips, last minute \\(ms\\): \\d+"_s)), qPrintable(report));
}

QTEST_MAIN(TestAppModel)
#include "tst_appmodel.moc"

// The console's game, on the card and in the keys: another game with a map of its own plays that
// map from the next query on, the title asked once per game.
void TestAppModel::keyMapFollowsTheGame()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    app.save(u"gameKeyMaps/0100152000022000/name"_s, u"Sim Kart"_s);
    app.save(
        u"gameKeyMaps/0100152000022000/keyBindings"_s, KeyMap::encode({{MacKey::k, PadAction::button(PadButton::b)}}));
    AppModel &model = app.model();
    model.start();
    model.setLinked(true);
    QTRY_COMPARE(model.game()->name(), u"Sim Quest"_s);
    QCOMPARE(model.game()->titleID(), u"0100ABF008968000"_s);
    QTRY_VERIFY(!model.game()->icon().isNull());
    QVERIFY(model.keymap()->playingName().isEmpty());
    QCOMPARE(app.console.queries("getTitleID"), 1);

    // At most one interval of the watch (5 s) goes by before the next query finds it.
    app.console.setGame(0x0100152000022000, "Sim Kart");
    QTRY_COMPARE_WITH_TIMEOUT(model.keymap()->playingName(), u"Sim Kart"_s, 7000);
    QCOMPARE(model.game()->name(), u"Sim Kart"_s);
    QCOMPARE(model.keymap()->action(MacKey::k), PadAction::button(PadButton::b));
    QCOMPARE(app.console.queries("getTitleID"), 2);
    QCOMPARE(app.console.queries("game icon"), 2);
}

void TestAppModel::gamepadPlaysTheConsole()
{
    test::AppFixture app;
    app.save(u"switchHost"_s, u"127.0.0.1"_s);
    AppModel &model = app.model();
    model.start();
    model.setLinked(true);
    QTRY_COMPARE(model.linkStep(), Step::idle);
    QTRY_VERIFY(app.lines().contains("detachController"));
    const IdleInhibitor &idle = *model.idleInhibitor();
    model.keyboard()->setCapturing(false);
    QVERIFY(!idle.wanted());

    auto pad = std::make_unique<test::VirtualGamepad>(model.inputCore().gamepads, "Virtual pad");
    QTRY_COMPARE(model.gamepads()->names(), QStringList {u"Virtual pad"_s});
    // An attached controller in use is a source in play.
    QVERIFY(idle.wanted());

    // What the console was told to press and push since now (not the heartbeat).
    const qsizetype before = app.lines().size();
    const auto played = [&] {
        QByteArrayList lines = app.lines().mid(before);
        lines.removeIf([](const QByteArray &line) {
            return !line.startsWith("press ") && !line.startsWith("release ") && !line.startsWith("setStick ");
        });
        return lines;
    };
    pad->button(SDL_CONTROLLER_BUTTON_B, true);
    pad->stick(SDL_CONTROLLER_AXIS_LEFTX, 0, -32768);
    // The reset before left the controller detached: a neutral line attaches it first.
    QTRY_COMPARE(played(), (QByteArrayList {"release HOME", "press A", "setStick LEFT 0 32767"}));
    QVERIFY(model.pad()->pressed().contains(PadButton::a));

    // Unplugged, it lets go at the console (in SDL's order or ours, depending on the stick's window).
    pad.reset();
    QTRY_COMPARE(played().size(), 5);
    QByteArrayList released = played().mid(3);
    std::sort(released.begin(), released.end());
    QCOMPARE(released, (QByteArrayList {"release A", "setStick LEFT 0 0"}));
    QCOMPARE(model.gamepads()->count(), 0);
    QVERIFY(!idle.wanted());
}
