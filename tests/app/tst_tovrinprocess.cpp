// The whole tovrin executable, as a user runs it: its own network namespace (so its listeners
// and its console port are private to this test), a temporary HOME and XDG_CONFIG_HOME, and a
// simulated console on 127.0.0.1:6000.
#include "NetnsFixture.h"
#include "SimulatedConsole.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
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

private:
    QByteArrayList lines() const;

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

void TestTovrinProcess::sigtermLetsGoOfTheConsole()
{
    const QString config = m_home->filePath(u"config"_s);
    {
        QSettings saved(config + u"/ostrelle/tovrin.conf"_s, QSettings::IniFormat);
        saved.setValue(u"linked"_s, true);
        saved.setValue(u"switchHost"_s, u"127.0.0.1"_s);
    }
    QProcess tovrin;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, m_home->path());
    environment.insert(u"XDG_CONFIG_HOME"_s, config);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    tovrin.setProcessEnvironment(environment);
    tovrin.setProcessChannelMode(QProcess::ForwardedChannels);
    // Started with the usual soft descriptor limit, which it lifts to the hard one.
    rlimit limit{};
    QVERIFY(getrlimit(RLIMIT_NOFILE, &limit) == 0);
    const rlimit inherited = limit;
    limit.rlim_cur = std::min<rlim_t>(limit.rlim_max, 1024);
    QVERIFY(setrlimit(RLIMIT_NOFILE, &limit) == 0);
    tovrin.start(QStringLiteral(TOVRIN_APP_PATH), {});
    setrlimit(RLIMIT_NOFILE, &inherited);
    QVERIFY(tovrin.waitForStarted(5000));

    // The saved wish reconnects; then a phone holds A.
    QTRY_VERIFY_WITH_TIMEOUT(lines().contains("getTitleID"), 10000);
    QWebSocket phone;
    phone.open(QUrl(u"ws://127.0.0.1:8788/"_s));
    QTRY_COMPARE_WITH_TIMEOUT(phone.state(), QAbstractSocket::ConnectedState, 5000);
    phone.sendTextMessage(uR"({"t":"d","b":"A"})"_s);
    QTRY_VERIFY(m_console->controller().isHeld(QLatin1StringView("A")));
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
    QTRY_COMPARE(lines(), (QByteArrayList{"release A", "setStick LEFT 0 0", "setStick RIGHT 0 0", "detachController"}));
    QVERIFY(!m_console->controller().attached);
    QCOMPARE(m_console->controller().heldButtons(), QStringList());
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
