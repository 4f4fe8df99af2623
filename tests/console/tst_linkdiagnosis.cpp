#include "SimulatedConsole.h"
#include "console/ConsoleFront.h"
#include "console/LinkDiagnosis.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace tovrin;
using namespace std::chrono;
using namespace Qt::StringLiterals;

using Failure = SysBotBase::Failure;
using Event = std::pair<Failure, bool>;
Q_DECLARE_METATYPE(QList<Event>)

// Why the link is not well: each cause told apart from the others, from the rule's events and
// from the simulated console in each of its modes.
class TestLinkDiagnosis : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void causes_data();
    void causes();
    void slowForAMinute();
    void switchingOffForgetsTheDrop();
    void oneProgramBuilds_data();
    void oneProgramBuilds();
    void simulatedConsoleModes_data();
    void simulatedConsoleModes();
};

void TestLinkDiagnosis::causes_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QList<Event>>("events");
    QTest::addColumn<int>("cause");

    const auto row = [](const char *name, const QString &version, QList<Event> events, LinkDiagnosis::Cause cause) {
        QTest::newRow(name) << version << events << int(cause);
    };
    row("nothing listens", {}, {{Failure::refused, false}}, LinkDiagnosis::Refused);
    row("connects, never answers", {}, {{Failure::notAnswering, false}}, LinkDiagnosis::Silent);
    row("a several-program build never answers", u"2.6-files-kill"_s, {{Failure::notAnswering, false}},
        LinkDiagnosis::Silent);
    row("a one-program build never answers", u"3.33"_s, {{Failure::notAnswering, false}}, LinkDiagnosis::Busy);
    row("closed before answering", {}, {{Failure::closed, false}}, LinkDiagnosis::Silent);
    row("lost after answering", {}, {{Failure::closed, true}}, LinkDiagnosis::Dropped);
    row("still gone after a drop", u"3.33"_s,
        {{Failure::notAnswering, true}, {Failure::timedOut, false}, {Failure::notAnswering, false}},
        LinkDiagnosis::Dropped);
    row("refused after a drop", {}, {{Failure::notAnswering, true}, {Failure::refused, false}}, LinkDiagnosis::Refused);
    row("no route", {}, {{Failure::unreachable, false}}, LinkDiagnosis::Unreachable);
    row("connect timed out", {}, {{Failure::timedOut, false}}, LinkDiagnosis::Unreachable);
    row("floods replies", {}, {{Failure::notSysBotBase, false}}, LinkDiagnosis::Foreign);
    row("something else", {}, {{Failure::other, false}}, LinkDiagnosis::None);
}

void TestLinkDiagnosis::causes()
{
    QFETCH(QString, version);
    QFETCH(QList<Event>, events);
    QFETCH(int, cause);
    LinkDiagnosis diagnosis;
    if (!version.isEmpty())
        diagnosis.setKnownVersion(version);
    for (const auto &[failure, answered] : events)
        diagnosis.failed(failure, answered);
    QCOMPARE(diagnosis.cause(), LinkDiagnosis::Cause(cause));
    QCOMPARE(diagnosis.advice().isEmpty(), cause == LinkDiagnosis::None);
    // An answer means the link works again.
    diagnosis.answered(2ms, LinkDiagnosis::Clock::now());
    QCOMPARE(diagnosis.cause(), LinkDiagnosis::None);
}

void TestLinkDiagnosis::slowForAMinute()
{
    LinkDiagnosis diagnosis;
    QSignalSpy changed(&diagnosis, &LinkDiagnosis::causeChanged);
    const auto start = LinkDiagnosis::Clock::now();
    for (int s = 0; s < 60; s += 3)
        diagnosis.answered(150ms, start + seconds(s));
    QCOMPARE(diagnosis.cause(), LinkDiagnosis::None);
    QCOMPARE(changed.count(), 0);
    diagnosis.answered(150ms, start + 60s);
    QCOMPARE(diagnosis.cause(), LinkDiagnosis::Slow);
    diagnosis.answered(400ms, start + 63s);
    QCOMPARE(changed.count(), 1);
    // One quick round trip starts the minute over.
    diagnosis.answered(20ms, start + 66s);
    QCOMPARE(diagnosis.cause(), LinkDiagnosis::None);
    diagnosis.answered(150ms, start + 69s);
    diagnosis.answered(150ms, start + 120s);
    QCOMPARE(diagnosis.cause(), LinkDiagnosis::None);
    QCOMPARE(changed.count(), 2);
}

void TestLinkDiagnosis::switchingOffForgetsTheDrop()
{
    LinkDiagnosis diagnosis;
    diagnosis.failed(Failure::closed, true);
    QCOMPARE(diagnosis.cause(), LinkDiagnosis::Dropped);
    diagnosis.stopped();
    QCOMPARE(diagnosis.cause(), LinkDiagnosis::None);
    diagnosis.failed(Failure::timedOut, false);
    QCOMPARE(diagnosis.cause(), LinkDiagnosis::Unreachable);
}

void TestLinkDiagnosis::oneProgramBuilds_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("one");
    QTest::newRow("2.5") << u"2.5"_s << false;
    QTest::newRow("a fork of 2.x") << u"2.6-files-kill"_s << false;
    QTest::newRow("the rewrite") << u"3.33"_s << true;
    QTest::newRow("an older rewrite") << u"3.32"_s << true;
    QTest::newRow("a form never seen") << u"v-next"_s << false;
    QTest::newRow("empty") << QString() << false;
}

void TestLinkDiagnosis::oneProgramBuilds()
{
    QFETCH(QString, version);
    QFETCH(bool, one);
    QCOMPARE(LinkDiagnosis::servesOneProgram(version), one);
}

void TestLinkDiagnosis::simulatedConsoleModes_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<int>("cause");
    QTest::newRow("refusing") << u"refuse"_s << int(LinkDiagnosis::Refused);
    QTest::newRow("sleeping") << u"sleep"_s << int(LinkDiagnosis::Silent);
    QTest::newRow("one client, another tool first") << u"busy"_s << int(LinkDiagnosis::Busy);
    QTest::newRow("local wireless play") << u"wireless"_s << int(LinkDiagnosis::Dropped);
}

void TestLinkDiagnosis::simulatedConsoleModes()
{
    QFETCH(QString, mode);
    QFETCH(int, cause);
    QTemporaryDir dir;
    QSettings settings(dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat);
    settings.setValue(u"switchHost"_s, u"127.0.0.1"_s);
    sim::SimulatedConsole console;
    QVERIFY(console.listen());
    console.setVersion(u"3.33"_s);
    SysBotBaseOptions options {console.port(), dir.path()};
    options.timers.heartbeatInterval = 300ms;
    options.timers.retryDelay = 150ms;
    SysBotBase session(settings, options);
    ConsoleFront front(session);
    LinkDiagnosis diagnosis;
    diagnosis.attach(front);
    QSignalSpy changed(&diagnosis, &LinkDiagnosis::causeChanged);

    QTcpSocket otherTool;
    if (mode == u"refuse") {
        console.setRefusingConnections(true);
    } else if (mode == u"sleep") {
        console.setVersion(u"2.5"_s);
        console.setSleeping(true);
    } else if (mode == u"busy") {
        // Known from an earlier run as a one-program build; another tool got there first.
        diagnosis.setKnownVersion(u"3.33"_s);
        console.setServesOneClient(true);
        QSignalSpy accepted(&console, &sim::SimulatedConsole::clientConnected);
        otherTool.connectToHost(QHostAddress::LocalHost, console.port());
        QVERIFY(accepted.wait(3000));
    }
    session.setEnabled(true);
    session.connect();
    if (mode == u"wireless") {
        bool answered = false;
        connect(&session, &SysBotBase::heartbeatAnswered, this, [&] { answered = true; });
        QTRY_VERIFY(answered);
        console.startLocalWireless(10s);
    }
    QVERIFY(changed.wait(5000));
    QCOMPARE(diagnosis.cause(), LinkDiagnosis::Cause(cause));
    QVERIFY(!diagnosis.advice().isEmpty());

    if (mode == u"busy") {
        // The other tool leaves: the console serves Tovrin, and the cause goes with its first
        // answer, not a heartbeat later.
        QSignalSpy heartbeats(&session, &SysBotBase::heartbeatAnswered);
        otherTool.abort();
        QVERIFY2(changed.wait(5000),
            qPrintable(u"%1 accepted, %2 clients, status %3"_s.arg(console.connectionsAccepted())
                           .arg(console.clientCount())
                           .arg(session.status().message())));
        QCOMPARE(diagnosis.cause(), LinkDiagnosis::None);
        QCOMPARE(heartbeats.count(), 0);
        QVERIFY(session.status().isConnected());
    }
}

QTEST_MAIN(TestLinkDiagnosis)
#include "tst_linkdiagnosis.moc"
