#include "ShellFixture.h"

#include <QQmlContext>
#include <QQmlExpression>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>
#include <QWebSocket>

using namespace tovrin;
using namespace Qt::StringLiterals;

// The shell around the model: the quit sequence and the window's life without a tray.
class TestTovrinApp : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void quitWhileLinkedDetaches();
    void quitWhileNotLinkedOnlyReleases();
    void quitWhilePhoneStreamsHearsNoMore();
    void quitReachesAStalledConsole_data();
    void quitReachesAStalledConsole();
    void closingWithoutTrayQuits();
    void windowKeepsItsSize();
    void focusWalksEveryControl();

private:
    std::unique_ptr<TovrinApp> makeApp(test::AppFixture &fixture);

    // When the application would have ended; invalid until then.
    QElapsedTimer m_terminated;
};

std::unique_ptr<TovrinApp> TestTovrinApp::makeApp(test::AppFixture &fixture)
{
    m_terminated.invalidate();
    return test::makeTovrinApp(fixture, [this] { m_terminated.start(); });
}

void TestTovrinApp::quitWhileLinkedDetaches()
{
    test::AppFixture fixture;
    auto app = makeApp(fixture);
    AppModel &model = app->delegate().model();
    model.setLinked(true);
    QTRY_VERIFY(model.console()->version().has_value());
    model.pad()->press(PadButton::a, InputSource::keyboard());
    QTRY_VERIFY(fixture.console.controller().isHeld(QLatin1StringView("A")));
    fixture.console.clearLines();

    QElapsedTimer clock;
    clock.start();
    app->delegate().quit();
    // The second request while waiting changes nothing.
    app->delegate().quit();
    QTRY_COMPARE(fixture.inputLines(),
        (QByteArrayList {"release A", "setStick LEFT 0 0", "setStick RIGHT 0 0", "detachController"}));
    QVERIFY(!fixture.console.controller().attached);
    // The application ends 0.2 s after the request.
    QTRY_VERIFY(m_terminated.isValid());
    QVERIFY(clock.elapsed() >= 150);
}

void TestTovrinApp::quitWhileNotLinkedOnlyReleases()
{
    test::AppFixture fixture;
    auto app = makeApp(fixture);
    AppModel &model = app->delegate().model();
    model.console()->setEnabled(true);
    model.console()->connect();
    QTRY_VERIFY(model.console()->version().has_value());
    fixture.console.clearLines();
    app->delegate().quit();
    QTRY_VERIFY(m_terminated.isValid());
    QTRY_COMPARE(fixture.inputLines(), (QByteArrayList {"setStick LEFT 0 0", "setStick RIGHT 0 0"}));
}

void TestTovrinApp::quitReachesAStalledConsole_data()
{
    QTest::addColumn<bool>("noticed");
    QTest::addRow("stall not noticed yet") << false;
    QTest::addRow("retrying") << true;
}

void TestTovrinApp::quitReachesAStalledConsole()
{
    QFETCH(bool, noticed);
    test::AppFixture fixture;
    fixture.consoleTimers = test::AppFixture::quickTimers();
    auto app = makeApp(fixture);
    AppModel &model = app->delegate().model();
    model.setLinked(true);
    QTRY_VERIFY(model.console()->version().has_value());
    model.pad()->setStick(StickSide::left, {0, 1}, InputSource::keyboard());
    QTRY_COMPARE(fixture.console.controller().leftY, 32767);

    // The console stops as a stopped process does; its last lines wait in its buffers.
    fixture.console.setFrozen(true);
    model.pad()->press(PadButton::a, InputSource::keyboard());
    if (noticed)
        QTRY_COMPARE(model.console()->status().kind(), ConsoleStatus::Kind::unreachable);
    app->delegate().quit();
    QTRY_VERIFY(m_terminated.isValid());

    // Woken later, it lets go of everything it was left holding.
    fixture.console.setFrozen(false);
    QTRY_COMPARE(fixture.console.controller().describe(), u"detached held=- L=(0,0) R=(0,0)"_s);
}

void TestTovrinApp::quitWhilePhoneStreamsHearsNoMore()
{
    test::AppFixture fixture;
    auto app = makeApp(fixture);
    AppModel &model = app->delegate().model();
    model.setLinked(true);
    QTRY_VERIFY(model.console()->version().has_value());

    // A phone that streams presses and stick moves every millisecond, through the quit.
    QWebSocket phone;
    QSignalSpy connected(&phone, &QWebSocket::connected);
    phone.open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(model.phone()->webSocketPort())));
    QVERIFY(connected.wait(3000));
    int sent = 0;
    QTimer stream;
    connect(&stream, &QTimer::timeout, &phone, [&] {
        ++sent;
        phone.sendTextMessage(sent % 2 ? uR"({"t":"d","b":"A"})"_s : uR"({"t":"u","b":"A"})"_s);
        phone.sendTextMessage(uR"({"t":"s","side":"LEFT","x":%1,"y":0})"_s.arg((sent % 10) / 10.0));
    });
    stream.setTimerType(Qt::PreciseTimer);
    stream.start(1);
    QTRY_VERIFY(fixture.console.controller().attached);
    // The stream is under way: its moves keep reaching the console.
    const qsizetype linesBefore = fixture.lines().size();
    QTRY_VERIFY(fixture.lines().size() > linesBefore + 20);

    app->delegate().quit();
    QTRY_VERIFY(fixture.lines().contains("detachController"));
    QTRY_VERIFY(m_terminated.isValid());
    // The phone goes on streaming after the quit, and the server has taken all of it in by the
    // time the phone's ping is answered.
    const int sentAtQuit = sent;
    QTRY_VERIFY2(sent > sentAtQuit + 5, qPrintable(u"%1 then %2"_s.arg(sentAtQuit).arg(sent)));
    QSignalSpy pong(&phone, &QWebSocket::pong);
    phone.ping();
    QVERIFY(pong.wait(3000));
    // Nothing follows the detach: the controller stays detached with nothing held.
    const QByteArrayList lines = fixture.lines();
    QCOMPARE(lines.last(), "detachController");
    QVERIFY(!fixture.console.controller().attached);
    QCOMPARE(fixture.console.controller().buttons, 0u);
}

void TestTovrinApp::closingWithoutTrayQuits()
{
    test::AppFixture fixture;
    auto app = makeApp(fixture);
    QVERIFY(app->window());
    QVERIFY(!app->trayIcon());
    QCOMPARE(app->window()->minimumSize(), QSize(480, 400));
    QCOMPARE(app->window()->size(), QSize(900, 680));
    QCOMPARE(app->window()->title(), u"Tovrin"_s);
    QSignalSpy quitting(&app->delegate(), &AppDelegate::quitting);
    app->window()->close();
    QTRY_COMPARE(quitting.count(), 1);
    QTRY_VERIFY(m_terminated.isValid());
}

void TestTovrinApp::windowKeepsItsSize()
{
    test::AppFixture fixture;
    {
        auto app = makeApp(fixture);
        QVERIFY(QTest::qWaitForWindowExposed(app->window()));
        app->window()->resize(1000, 720);
        QTRY_COMPARE(app->window()->size(), QSize(1000, 720));
    }
    {
        auto app = makeApp(fixture);
        QCOMPARE(app->window()->size(), QSize(1000, 720));
    }
    // A value that is no window's size, as a hand-edited file may hold, is ignored.
    QSettings(fixture.dir.filePath(u"app.conf"_s), QSettings::IniFormat).setValue(u"windowGeometry"_s, u"huge"_s);
    auto app = makeApp(fixture);
    QCOMPARE(app->window()->size(), QSize(900, 680));
}

void TestTovrinApp::focusWalksEveryControl()
{
    test::AppFixture fixture;
    // A console linked before: the card offers it.
    fixture.save(u"switchHost"_s, u"127.0.0.1"_s);
    auto app = makeApp(fixture);
    AppModel &model = app->delegate().model();
    model.setLinked(true);
    QTRY_VERIFY(model.console()->version().has_value());
    QQuickWindow *window = app->window();
    window->requestActivate();
    QVERIFY(QTest::qWaitForWindowActive(window));

    // Tab around a tab of the window and back: every control once, each with a name a screen
    // reader can say (what its Accessible attached property gives).
    const auto walk = [window](QStringList &visited, QStringList &unnamed) {
        QQuickItem *first = nullptr;
        for (int step = 0; step < 200; ++step) {
            QTest::keyClick(window, Qt::Key_Tab);
            QQuickItem *item = window->activeFocusItem();
            if (!item || item == first)
                return;
            if (!first)
                first = item;
            const QString name = item->objectName().isEmpty() ? QString::fromLatin1(item->metaObject()->className())
                                                              : item->objectName();
            visited << name;
            QQmlExpression accessibleName(qmlContext(item), item, u"Accessible.name"_s);
            if (accessibleName.evaluate().toString().trimmed().isEmpty())
                unnamed << name;
        }
    };

    // The play tab in reading order: tabs, link, the console's card, the keyboard's, the gamepads'.
    QStringList visited;
    QStringList unnamed;
    walk(visited, unnamed);
    const QStringList order {u"linkSwitch"_s, u"resetButton"_s, u"consolePicker"_s, u"renameButton"_s,
        u"forgetButton"_s, u"hostField"_s, u"applyButton"_s, u"searchButton"_s, u"captureSwitch"_s, u"grantButton"_s,
        u"explainButton"_s, u"gamepadSwitch"_s};
    qsizetype at = 0;
    for (const QString &name : visited) {
        if (at < order.size() && name == order[at])
            ++at;
    }
    QVERIFY2(at == order.size(), qPrintable(visited.join(u", ")));
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", ")));

    // The key-map tab: the presets and every row's record button are reached, all named.
    model.setTab(AppModel::MainTab::keys);
    visited.clear();
    walk(visited, unnamed);
    QVERIFY2(visited.contains(u"presetMenu"_s), qPrintable(visited.join(u", ")));
    QVERIFY2(visited.count(u"recordButton"_s) >= 10, qPrintable(visited.join(u", ")));
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", ")));
}

QTEST_MAIN(TestTovrinApp)
#include "tst_tovrinapp.moc"
