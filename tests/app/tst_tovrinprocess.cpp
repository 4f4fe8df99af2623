// The whole tovrin executable, as a user runs it: its own network namespace (so its listeners
// and its console port are private to this test), a temporary HOME and XDG_CONFIG_HOME, a
// simulated console on 127.0.0.1:6000, and a session bus of the test's own (or none).
// TOVRIN_TEST_APP names another build of the program to run, such as the packaged one.
#include "NetnsFixture.h"
#include "SessionBus.h"
#include "SimulatedConsole.h"

#include <QDBusConnectionInterface>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>

using namespace tovrin;
using namespace Qt::StringLiterals;

class TestTovrinProcess : public QObject
{
    Q_OBJECT

public:
    QString namespaceProblem;

private Q_SLOTS:
    void init();
    void sigtermLetsGoOfTheConsole();
    void secondLaunchLeavesTheFirstRunning();
    void desktopActionsReachTheConsole();
    void actionStartsTovrinWhenNotRunning();

private:
    static QString program();
    QByteArrayList lines() const;
    // The saved state of a user who linked (or not) with the console at 127.0.0.1.
    void save(bool linked) const;
    // A user's environment with this test's HOME and settings, offscreen, on the given bus.
    QProcessEnvironment environment(const QString &bus) const;
    // Starts the program; false if it did not start.
    bool start(QProcess &tovrin, const QProcessEnvironment &environment) const;
    // What a desktop shortcut runs: "gapplication action com.ostrelle.Tovrin ACTION"; its exit code.
    int gapplication(const QString &action, const test::SessionBus &bus) const;
    // A phone on the program's WebSocket port, tried until the program listens; then holds A.
    static bool connectPhone(QWebSocket &phone);
    void phoneHoldsA(QWebSocket &phone);

    std::unique_ptr<QTemporaryDir> m_home;
    std::unique_ptr<sim::SimulatedConsole> m_console;
};

void TestTovrinProcess::init()
{
    if (!namespaceProblem.isEmpty())
        QSKIP(qPrintable(u"needs a network namespace of its own: "_s + namespaceProblem));
    m_home = std::make_unique<QTemporaryDir>();
    m_console = std::make_unique<sim::SimulatedConsole>();
    m_console->setPaceMs(0);
    QVERIFY2(m_console->listen(QHostAddress::LocalHost, 6000), qPrintable(m_console->errorString()));
}

QByteArrayList TestTovrinProcess::lines() const
{
    QByteArrayList all;
    for (const auto &line : m_console->lines())
        all << line.text.chopped(line.text.endsWith('\r') ? 1 : 0);
    return all;
}

void TestTovrinProcess::save(bool linked) const
{
    QSettings saved(m_home->filePath(u"config/ostrelle/tovrin.conf"_s), QSettings::IniFormat);
    saved.setValue(u"linked"_s, linked);
    saved.setValue(u"switchHost"_s, u"127.0.0.1"_s);
}

QProcessEnvironment TestTovrinProcess::environment(const QString &bus) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, m_home->path());
    environment.insert(u"XDG_CONFIG_HOME"_s, m_home->filePath(u"config"_s));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, bus);
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    return environment;
}

QString TestTovrinProcess::program()
{
    return qEnvironmentVariable("TOVRIN_TEST_APP", QStringLiteral(TOVRIN_APP_PATH));
}

bool TestTovrinProcess::start(QProcess &tovrin, const QProcessEnvironment &environment) const
{
    tovrin.setProcessEnvironment(environment);
    tovrin.setProcessChannelMode(QProcess::ForwardedChannels);
    // Started with the usual soft descriptor limit, which it lifts to the hard one.
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return false;
    const rlimit inherited = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
    setrlimit(RLIMIT_NOFILE, &limit);
    tovrin.start(program(), {});
    setrlimit(RLIMIT_NOFILE, &inherited);
    return tovrin.waitForStarted(5000);
}

int TestTovrinProcess::gapplication(const QString &action, const test::SessionBus &bus) const
{
    QProcess desktop;
    desktop.setProcessEnvironment(bus.environmentFor(QProcessEnvironment::systemEnvironment()));
    desktop.setProcessChannelMode(QProcess::ForwardedChannels);
    desktop.start(u"gapplication"_s, {u"action"_s, u"com.ostrelle.Tovrin"_s, action});
    if (!desktop.waitForFinished(10000))
        return -1;
    return desktop.exitStatus() == QProcess::NormalExit ? desktop.exitCode() : -1;
}

bool TestTovrinProcess::connectPhone(QWebSocket &phone)
{
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        phone.open(QUrl(u"ws://127.0.0.1:8788/"_s));
        QDeadlineTimer attempt(500);
        while (phone.state() != QAbstractSocket::UnconnectedState && phone.state() != QAbstractSocket::ConnectedState
            && !attempt.hasExpired())
            QTest::qWait(20);
        if (phone.state() == QAbstractSocket::ConnectedState)
            return true;
        phone.abort();
        QTest::qWait(100);
    }
    return false;
}

void TestTovrinProcess::phoneHoldsA(QWebSocket &phone)
{
    QVERIFY(connectPhone(phone));
    phone.sendTextMessage(uR"({"t":"d","b":"A"})"_s);
    QTRY_VERIFY(m_console->controller().isHeld(QLatin1StringView("A")));
}

void TestTovrinProcess::sigtermLetsGoOfTheConsole()
{
    save(true);
    QProcess tovrin;
    QVERIFY(start(tovrin, environment(test::noSessionBus())));

    // The saved wish reconnects; then a phone holds A.
    QTRY_VERIFY_WITH_TIMEOUT(lines().contains("getTitleID"), 10000);
    QWebSocket phone;
    phoneHoldsA(phone);
    QVERIFY(!QTest::currentTestFailed());
    m_console->clearLines();

    QFile limits(u"/proc/%1/limits"_s.arg(tovrin.processId()));
    QVERIFY(limits.open(QIODevice::ReadOnly));
    QByteArray openFiles;
    for (const QByteArray &line : limits.readAll().split('\n')) {
        if (line.startsWith("Max open files"))
            openFiles = line;
    }
    const QByteArrayList fields = openFiles.mid(int(strlen("Max open files"))).simplified().split(' ');
    QVERIFY2(fields.size() >= 2, openFiles.constData());
    QCOMPARE(fields[0], fields[1]);

    ::kill(static_cast<pid_t>(tovrin.processId()), SIGTERM);
    QTRY_COMPARE_WITH_TIMEOUT(tovrin.state(), QProcess::NotRunning, 5000);
    QCOMPARE(tovrin.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tovrin.exitCode(), 0);
    QTRY_COMPARE(
        lines(), (QByteArrayList {"release A", "setStick LEFT 0 0", "setStick RIGHT 0 0", "detachController"}));
    QVERIFY(!m_console->controller().attached);
    QCOMPARE(m_console->controller().heldButtons(), QStringList());
}

void TestTovrinProcess::secondLaunchLeavesTheFirstRunning()
{
    test::SessionBus bus;
    QVERIFY2(bus.isValid(), qPrintable(bus.error()));
    save(true);
    QProcess first;
    QVERIFY(start(first, environment(bus.address())));
    QTRY_VERIFY_WITH_TIMEOUT(lines().contains("getTitleID"), 10000);
    QWebSocket phone;
    phoneHoldsA(phone);
    QVERIFY(!QTest::currentTestFailed());

    QProcess second;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(start(second, environment(bus.address())));
    QVERIFY(second.waitForFinished(10000));
    qInfo("second launch to its end: %lld ms", static_cast<long long>(clock.elapsed()));
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);

    // The first keeps its console connection, its phone and its ports.
    QCOMPARE(first.state(), QProcess::Running);
    QCOMPARE(m_console->connectionsAccepted(), 1);
    QCOMPARE(phone.state(), QAbstractSocket::ConnectedState);
    QWebSocket another;
    another.open(QUrl(u"ws://127.0.0.1:8788/"_s));
    QTRY_COMPARE_WITH_TIMEOUT(another.state(), QAbstractSocket::ConnectedState, 5000);
    another.sendTextMessage(uR"({"t":"d","b":"B"})"_s);
    QTRY_VERIFY(m_console->controller().isHeld(QLatin1StringView("B")));

    ::kill(static_cast<pid_t>(first.processId()), SIGTERM);
    QTRY_COMPARE_WITH_TIMEOUT(first.state(), QProcess::NotRunning, 5000);
    QCOMPARE(first.exitCode(), 0);
}

void TestTovrinProcess::desktopActionsReachTheConsole()
{
    if (QStandardPaths::findExecutable(u"gapplication"_s).isEmpty())
        QSKIP("needs gapplication (Debian package libglib2.0-bin)");
    test::SessionBus bus;
    QVERIFY2(bus.isValid(), qPrintable(bus.error()));
    save(false);
    QProcess tovrin;
    QVERIFY(start(tovrin, environment(bus.address())));
    // Not linked: the console hears nothing until asked.
    QWebSocket phone;
    QVERIFY(connectPhone(phone));
    QCOMPARE(m_console->connectionsAccepted(), 0);

    QCOMPARE(gapplication(u"link"_s, bus), 0);
    QTRY_VERIFY_WITH_TIMEOUT(lines().contains("detachController"), 10000);
    QCOMPARE(m_console->connectionsAccepted(), 1);
    phone.sendTextMessage(uR"({"t":"d","b":"A"})"_s);
    QTRY_VERIFY(m_console->controller().isHeld(QLatin1StringView("A")));

    m_console->clearLines();
    QCOMPARE(gapplication(u"reset"_s, bus), 0);
    QTRY_VERIFY(!lines().isEmpty() && lines().last() == "detachController");
    QVERIFY(lines().contains("release A"));
    QCOMPARE(m_console->controller().heldButtons(), QStringList());

    phone.sendTextMessage(uR"({"t":"d","b":"B"})"_s);
    QTRY_VERIFY(m_console->controller().isHeld(QLatin1StringView("B")));
    m_console->clearLines();
    QCOMPARE(gapplication(u"unlink"_s, bus), 0);
    QTRY_COMPARE(
        lines(), (QByteArrayList {"release B", "setStick LEFT 0 0", "setStick RIGHT 0 0", "detachController"}));
    QVERIFY(!m_console->controller().attached);

    QVERIFY(gapplication(u"no-such-action"_s, bus) != 0);
    QCOMPARE(tovrin.state(), QProcess::Running);

    m_console->clearLines();
    QCOMPARE(gapplication(u"link"_s, bus), 0);
    QTRY_COMPARE_WITH_TIMEOUT(m_console->connectionsAccepted(), 2, 10000);
    QTRY_VERIFY(lines().contains("detachController"));
    phone.sendTextMessage(uR"({"t":"d","b":"X"})"_s);
    QTRY_VERIFY(m_console->controller().isHeld(QLatin1StringView("X")));
    m_console->clearLines();
    QCOMPARE(gapplication(u"quit"_s, bus), 0);
    QTRY_COMPARE_WITH_TIMEOUT(tovrin.state(), QProcess::NotRunning, 5000);
    QCOMPARE(tovrin.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tovrin.exitCode(), 0);
    QTRY_COMPARE(
        lines(), (QByteArrayList {"release X", "setStick LEFT 0 0", "setStick RIGHT 0 0", "detachController"}));
    QVERIFY(!m_console->controller().attached);
}

void TestTovrinProcess::actionStartsTovrinWhenNotRunning()
{
    if (QStandardPaths::findExecutable(u"gapplication"_s).isEmpty())
        QSKIP("needs gapplication (Debian package libglib2.0-bin)");
    // The service file that gets installed, pointing at the program under test.
    QFile source(QStringLiteral(TOVRIN_SERVICE_TEMPLATE));
    QVERIFY(source.open(QIODevice::ReadOnly));
    const QString services = m_home->filePath(u"services"_s);
    QVERIFY(QDir().mkpath(services));
    QFile service(services + u"/com.ostrelle.Tovrin.service"_s);
    QVERIFY(service.open(QIODevice::WriteOnly));
    service.write(source.readAll().replace("@TOVRIN_BINARY@", program().toUtf8()));
    service.close();
    save(false);
    // The bus starts Tovrin in this environment, as a desktop session's bus would.
    test::SessionBus bus(services, environment(test::noSessionBus()));
    QVERIFY2(bus.isValid(), qPrintable(bus.error()));

    QCOMPARE(gapplication(u"link"_s, bus), 0);
    QTRY_VERIFY_WITH_TIMEOUT(lines().contains("detachController"), 10000);
    QCOMPARE(m_console->connectionsAccepted(), 1);
    QCOMPARE(gapplication(u"quit"_s, bus), 0);
    QTRY_COMPARE_WITH_TIMEOUT(lines().last(), "detachController"_ba, 5000);
    // Ended: the name is free again.
    QDBusConnection watcher = bus.connect();
    QTRY_VERIFY_WITH_TIMEOUT(!watcher.interface()->isServiceRegistered(u"com.ostrelle.Tovrin"_s).value(), 5000);
}

int main(int argc, char **argv)
{
    // Before anything starts a thread: a thread keeps the namespace it started in.
    const QString problem = test::enterOwnNetworkNamespace();
    QCoreApplication application(argc, argv);
    TestTovrinProcess test;
    test.namespaceProblem = problem;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_tovrinprocess.moc"
