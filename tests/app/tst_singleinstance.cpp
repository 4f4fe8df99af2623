// One Tovrin per session, on a private session bus started by the test: the first process owns
// com.ostrelle.Tovrin, a second launch brings that window forward and ends, and the desktop's
// action requests reach the simulated console.
#include "SessionBus.h"
#include "ShellFixture.h"
#include "app/SingleInstance.h"

#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>
#include <QWindow>

#include <atomic>
#include <thread>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

using Role = SingleInstance::Role;

// Stands in for a running Tovrin: answers Activate and keeps what it was given.
class RecordingApplication : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    QList<QVariantMap> activations;

public Q_SLOTS:
    // The slot's name and the class's D-Bus interface name together form the method a launch
    // calls, so neither can be renamed. It is reachable only once the object is registered with
    // its slots exported.
    void Activate(const QVariantMap &platformData) { activations << platformData; }
};

// A launch of a second process: claims on a connection and a thread of its own, since the claim
// blocks until the owner, served by this thread's event loop, answers.
Role launchElsewhere(const QString &address)
{
    // connectToBus() hands back an existing connection when a name is reused, so each launch gets
    // a new name: launch-1, launch-2 and so on.
    static int launches = 0;
    const QString name = u"launch-%1"_s.arg(++launches);
    // -1 means no result yet, and the loop below ends when the thread stores a role, whose values
    // must therefore not be negative. It is atomic because two threads use it.
    std::atomic<int> role {-1};
    std::thread thread([&] {
        {
            // The inner scope destroys the instance before its connection is closed by name, so it
            // can still use the bus while it goes.
            SingleInstance instance(QDBusConnection::connectToBus(address, name));
            role = static_cast<int>(instance.claim());
        }
        QDBusConnection::disconnectFromBus(name);
    });
    QDeadlineTimer deadline(15000);
    // Keeps this thread answering D-Bus calls while the other one blocks in claim(). Calling
    // claim() here directly would leave an owner on this thread unable to reply.
    while (role < 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The thread works on local variables by reference, so it must end before they go. The
    // deadline stops only the event processing; join() still waits for the claim, and the role
    // read afterwards is its final result.
    thread.join();
    return static_cast<Role>(role.load());
}

// Whether every line of wanted came, in this order, among lines.
bool inOrder(const QByteArrayList &wanted, const QByteArrayList &lines)
{
    // The index from which the next wanted line is searched. Wanted "release X",
    // "detachController" in "release X", "setStick LEFT 0 0", "detachController" matches at 0,
    // continues from 1 and matches at 2. With the two lines swapped, the second search starts past
    // the end and fails.
    qsizetype at = 0;
    for (const QByteArray &line : wanted) {
        at = lines.indexOf(line, at);
        if (at < 0)
            return false;
        // Steps past the match, so a line wanted twice must also come twice. Lines in between are
        // allowed, and an empty wanted list is in order.
        ++at;
    }
    return true;
}

// A Tovrin on the simulated console that owns the name on a bus of its own and serves requests.
struct RunningTovrin
{
    // Takes the name; false with the reason in problem otherwise.
    bool serving()
    {
        if (!session.isValid()) {
            problem = session.error();
            return false;
        }
        if (instance.claim() != Role::primary) {
            problem = u"did not get the name"_s;
            return false;
        }
        // Requests are served only after the name is won, and they end up in the same actions the
        // application itself uses.
        instance.serve(app->actions());
        return true;
    }

    // What "gapplication action com.ostrelle.Tovrin ACTION" sends.
    QDBusPendingCall activateAction(const QString &action)
    {
        QDBusMessage request = QDBusMessage::createMethodCall(SingleInstance::applicationId, SingleInstance::objectPath,
            u"org.freedesktop.Application"_s, u"ActivateAction"_s);
        // The three arguments must marshal as the interface expects: a string, an array of
        // variants for the parameter and a map of platform data. Both containers are empty, but
        // leaving one out would change the signature.
        request << action << QVariantList {} << QVariantMap {};
        // Asynchronous because the service lives on this same thread: a blocking call would keep
        // it from handling the request. Callers let the event loop run until the reply is
        // finished.
        return desktop.asyncCall(request);
    }

    AppModel &model() { return app->delegate().model(); }

    // Members are built in this order and destroyed in reverse. The bus must exist before the two
    // connections to it, the fixture and the flag before the application that uses them, and the
    // instance goes before the application whose actions it serves.
    test::SessionBus session;
    test::AppFixture fixture;
    bool terminated = false;
    std::unique_ptr<TovrinApp> app = test::makeTovrinApp(fixture, [this] { terminated = true; });
    SingleInstance instance {session.connect()};
    // The requesting side asks for its own connection instead of borrowing the instance's, playing
    // the desktop that calls in from outside.
    QDBusConnection desktop = session.connect();
    QString problem;
};

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void roles_data();
    void roles();
    void launcherDataReachesTheOwner_data();
    void launcherDataReachesTheOwner();
    void secondLaunchRaisesTheWindow();
    void actions_data();
    void actions();
    void unknownActionIsRefused();
};

void TestSingleInstance::initTestCase()
{
    // A skip in initTestCase() skips the whole class, so no test runs into a bus that cannot be
    // started.
    if (QStandardPaths::findExecutable(u"dbus-daemon"_s).isEmpty())
        QSKIP("needs dbus-daemon (Debian package dbus-daemon)");
}

// The three flags build the surroundings: bus decides whether the launch gets a real address,
// owned whether the name is taken, ownerAnswers whether an object stands behind it. Only a taken
// name with an answering owner makes the launch secondary.
void TestSingleInstance::roles_data()
{
    QTest::addColumn<bool>("bus");
    QTest::addColumn<bool>("owned");
    QTest::addColumn<bool>("ownerAnswers");
    QTest::addColumn<Role>("role");
    QTest::addRow("no session bus") << false << false << false << Role::alone;
    QTest::addRow("name free") << true << false << false << Role::primary;
    QTest::addRow("owner answers") << true << true << true << Role::secondary;
    // Holds the name but exports nothing: a stuck or foreign owner must not stop Tovrin starting.
    QTest::addRow("owner does not answer") << true << true << false << Role::alone;
}

void TestSingleInstance::roles()
{
    QFETCH(bool, bus);
    QFETCH(bool, owned);
    QFETCH(bool, ownerAnswers);
    QFETCH(Role, role);

    test::SessionBus session;
    QVERIFY2(session.isValid(), qPrintable(session.error()));
    QDBusConnection owner = session.connect();
    RecordingApplication running;
    if (ownerAnswers)
        QVERIFY(owner.registerObject(SingleInstance::objectPath, &running, QDBusConnection::ExportAllSlots));
    if (owned)
        QVERIFY(owner.registerService(SingleInstance::applicationId));

    QCOMPARE(launchElsewhere(bus ? session.address() : test::noSessionBus()), role);
    // Exactly one Activate for a secondary launch, and none in the other roles, where the launch
    // goes on by itself.
    QCOMPARE(running.activations.size(), role == Role::secondary ? 1 : 0);
    // A launch that took the name gave it back when it went.
    if (role == Role::primary)
        QVERIFY(owner.registerService(SingleInstance::applicationId));
}

void TestSingleInstance::launcherDataReachesTheOwner_data()
{
    QTest::addColumn<QByteArray>("variable");
    QTest::addColumn<QString>("key");
    QTest::addRow("Wayland activation token") << "XDG_ACTIVATION_TOKEN"_ba << u"activation-token"_s;
    QTest::addRow("X11 startup notification") << "DESKTOP_STARTUP_ID"_ba << u"desktop-startup-id"_s;
}

void TestSingleInstance::launcherDataReachesTheOwner()
{
    QFETCH(QByteArray, variable);
    QFETCH(QString, key);
    test::SessionBus session;
    QVERIFY2(session.isValid(), qPrintable(session.error()));
    QDBusConnection owner = session.connect();
    RecordingApplication running;
    QVERIFY(owner.registerObject(SingleInstance::objectPath, &running, QDBusConnection::ExportAllSlots));
    QVERIFY(owner.registerService(SingleInstance::applicationId));

    // The environment belongs to the whole process, so the launching thread sees the variable too.
    // It is removed before the first check that could leave the function, or a failed row would
    // pass its value on to the next.
    qputenv(variable.constData(), "from-the-launcher");
    const Role role = launchElsewhere(session.address());
    qunsetenv(variable.constData());
    QCOMPARE(role, Role::secondary);
    QCOMPARE(running.activations.size(), 1);
    // The whole map is compared: the value has to arrive under the right key, with nothing else
    // beside it.
    QCOMPARE(running.activations.first(), (QVariantMap {{key, u"from-the-launcher"_s}}));
}

void TestSingleInstance::secondLaunchRaisesTheWindow()
{
    RunningTovrin tovrin;
    QVERIFY2(tovrin.serving(), qPrintable(tovrin.problem));

    // The window minimised and another one in front.
    QQuickWindow *window = tovrin.app->window();
    QVERIFY(window);
    window->showMinimized();
    QWindow other;
    other.show();
    other.requestActivate();
    // The other window must really have the focus first, or the later focus check could pass
    // without the launch having done anything.
    QTRY_COMPARE(QGuiApplication::focusWindow(), &other);
    QVERIFY(window->windowStates() & Qt::WindowMinimized);

    QCOMPARE(launchElsewhere(tovrin.session.address()), Role::secondary);
    // The launch has already returned as secondary, but the focus change comes through the window
    // system's events, so it is awaited.
    QTRY_COMPARE(QGuiApplication::focusWindow(), window);
    QVERIFY(window->isVisible());
    QVERIFY(!(window->windowStates() & Qt::WindowMinimized));
}

// linkedBefore also means that X is held and capture is on when the request arrives, which is why
// the linked rows can expect "release X". The listed lines need not be adjacent, only in order.
void TestSingleInstance::actions_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<bool>("linkedBefore");
    QTest::addColumn<bool>("linkedAfter");
    QTest::addColumn<bool>("capturingAfter");
    // Lines the console gets, in this order, after the request; none: no detach either.
    QTest::addColumn<QByteArrayList>("lines");
    QTest::addColumn<bool>("quits");

    // Connecting sends a detach of its own, so for this row that line shows that the link was
    // really set up.
    QTest::addRow("link") << u"link"_s << false << true << true << QByteArrayList {"detachController"} << false;
    QTest::addRow("unlink") << u"unlink"_s << true << false << false << QByteArrayList {"release X", "detachController"}
                            << false;
    QTest::addRow("capture off") << u"toggle-capture"_s << true << true << false << QByteArrayList {} << false;
    QTest::addRow("capture on") << u"toggle-capture"_s << false << false << true << QByteArrayList {} << false;
    QTest::addRow("reset") << u"reset"_s << true << true << true
                           << QByteArrayList {"release X", "release A", "detachController"} << false;
    QTest::addRow("show") << u"show"_s << true << true << true << QByteArrayList {} << false;
    // Quitting releases the console's controls and detaches, yet leaves linked and capturing as
    // they were.
    QTest::addRow("quit") << u"quit"_s << true << true << true
                          << QByteArrayList {"release X", "setStick LEFT 0 0", "setStick RIGHT 0 0", "detachController"}
                          << true;
}

void TestSingleInstance::actions()
{
    QFETCH(QString, action);
    QFETCH(bool, linkedBefore);
    QFETCH(bool, linkedAfter);
    QFETCH(bool, capturingAfter);
    QFETCH(QByteArrayList, lines);
    QFETCH(bool, quits);

    RunningTovrin tovrin;
    QVERIFY2(tovrin.serving(), qPrintable(tovrin.problem));
    AppModel &model = tovrin.model();
    test::AppFixture &fixture = tovrin.fixture;
    if (linkedBefore) {
        model.setLinked(true);
        QTRY_COMPARE(model.console()->status(), ConsoleStatus::connected());
        // Waits for the detach that belongs to connecting. If it arrived after clearLines() below,
        // it would be taken for the action's own.
        QTRY_VERIFY(fixture.lines().contains("detachController"));
        model.pad()->press(PadButton::x, InputSource::keyboard());
        QTRY_VERIFY(fixture.console.controller().isHeld(QLatin1StringView("X")));
    }
    // Capture follows the link: on after linking, off without it. The two toggle rows start from
    // these opposite states.
    QCOMPARE(model.keyboard()->capturing(), linkedBefore);
    fixture.console.clearLines();

    QDBusPendingCall reply = tovrin.activateAction(action);
    QTRY_VERIFY(reply.isFinished());
    QVERIFY2(!reply.isError(), qPrintable(reply.error().message()));

    // A link attempt starts from the event loop.
    QCOMPARE(model.linked(), linkedAfter);
    QTRY_COMPARE(model.keyboard()->capturing(), capturingAfter);
    if (lines.isEmpty()) {
        // Anything the action wrote comes before the next heartbeat's answer.
        if (model.console()->status().isConnected()) {
            // Created after the reply, so it counts only heartbeats answered from now on. The wait
            // allows one full interval plus two seconds.
            QSignalSpy answered(model.console(), &ConsoleFront::heartbeatAnswered);
            QVERIFY(answered.wait(int(SysBotBase::heartbeatInterval.count()) + 2000));
        }
        QVERIFY2(!fixture.lines().contains("detachController"), fixture.lines().join(' ').constData());
    } else {
        QTRY_VERIFY2(inOrder(lines, fixture.lines()), fixture.lines().join(' ').constData());
    }
    // A link that should stand must be up by now, while one being taken down reaches idle only
    // later and needs a wait.
    if (linkedAfter)
        QCOMPARE(model.console()->status(), ConsoleStatus::connected());
    else
        QTRY_COMPARE(model.console()->status(), ConsoleStatus::idle());
    // Termination may follow the last console line, so it is awaited; rows that do not quit
    // compare false with false and pass at once.
    QTRY_COMPARE(tovrin.terminated, quits);
}

void TestSingleInstance::unknownActionIsRefused()
{
    RunningTovrin tovrin;
    QVERIFY2(tovrin.serving(), qPrintable(tovrin.problem));
    QDBusPendingCall reply = tovrin.activateAction(u"self-destruct"_s);
    QTRY_VERIFY(reply.isFinished());
    // An unknown name must come back as a D-Bus error, not as silent success. The message has to
    // name the actions that do exist, with toggle-capture checked as a sample.
    QCOMPARE(reply.error().type(), QDBusError::InvalidArgs);
    QVERIFY2(reply.error().message().contains(u"toggle-capture"_s), qPrintable(reply.error().message()));
}

QTEST_MAIN(TestSingleInstance)
#include "tst_singleinstance.moc"
