#include "SimulatedConsole.h"
#include "console/ConsoleFront.h"
#include "console/LinkHealth.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tovrin;
using namespace std::chrono;
using namespace Qt::StringLiterals;

// The link's health from its heartbeat: bands, silence, the last minute, and notifications only
// on a change.
class TestLinkHealth : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void bands_data();
    void bands();
    void silenceGrowsPastAHeartbeat();
    void historyKeepsTheLastMinute();
    void followsASession();
};

void TestLinkHealth::bands_data()
{
    QTest::addColumn<int>("microseconds");
    QTest::addColumn<int>("band");
    QTest::addColumn<int>("shown");

    QTest::newRow("under a millisecond shows as one") << 300 << int(LinkHealth::Fast) << 1;
    QTest::newRow("just under 10 ms") << 9'999 << int(LinkHealth::Fast) << 10;
    QTest::newRow("10 ms") << 10'000 << int(LinkHealth::Fair) << 10;
    QTest::newRow("just under 50 ms") << 49'999 << int(LinkHealth::Fair) << 50;
    QTest::newRow("50 ms") << 50'000 << int(LinkHealth::Slow) << 50;
    QTest::newRow("two seconds") << 2'000'000 << int(LinkHealth::Slow) << 2000;
}

void TestLinkHealth::bands()
{
    QFETCH(int, microseconds);
    QFETCH(int, band);
    QFETCH(int, shown);
    LinkHealth health(3s);
    QSignalSpy changed(&health, &LinkHealth::roundTripChanged);
    const auto now = LinkHealth::Clock::now();
    health.answered(std::chrono::microseconds(microseconds), now);
    QCOMPARE(health.band(), LinkHealth::Band(band));
    QCOMPARE(health.roundTripMs(), shown);
    // The same answer again changes nothing that is shown.
    health.answered(std::chrono::microseconds(microseconds), now + 3s);
    QCOMPARE(changed.count(), 1);
}

void TestLinkHealth::silenceGrowsPastAHeartbeat()
{
    LinkHealth health(3s);
    const auto start = LinkHealth::Clock::now();
    // No answer yet on this connection: no silence to speak of.
    health.tick(start + 10s);
    QCOMPARE(health.silentSeconds(), 0);

    health.answered(2ms, start);
    QSignalSpy silent(&health, &LinkHealth::silentSecondsChanged);
    const QList<std::pair<milliseconds, int>> steps {
        {2s, 0}, {3000ms, 0}, {3500ms, 3}, {3900ms, 3}, {4100ms, 4}, {9s, 9}};
    for (const auto &[after, seconds] : steps) {
        health.tick(start + after);
        QCOMPARE(health.silentSeconds(), seconds);
    }
    QCOMPARE(silent.count(), 3);
    // An answer ends it; so does a new connection, which also forgets the round trip.
    health.answered(2ms, start + 10s);
    QCOMPARE(health.silentSeconds(), 0);
    health.tick(start + 14s);
    QCOMPARE(health.silentSeconds(), 4);
    health.restart(start + 14s);
    QCOMPARE(health.silentSeconds(), 0);
    QCOMPARE(health.roundTripMs(), -1);
}

void TestLinkHealth::historyKeepsTheLastMinute()
{
    LinkHealth health(3s);
    const auto start = LinkHealth::Clock::now();
    health.answered(5ms, start);
    health.answered(20ms, start + 30s);
    health.restart(start + 31s);
    health.answered(70ms, start + 45s);
    // A reconnect leaves the history alone.
    QCOMPARE(health.history(), (QList<int> {5, 20, 70}));
    QSignalSpy changed(&health, &LinkHealth::historyChanged);
    health.tick(start + 59s);
    QCOMPARE(changed.count(), 0);
    health.tick(start + 61s);
    QCOMPARE(health.history(), (QList<int> {20, 70}));
    health.tick(start + 106s);
    QCOMPARE(health.history(), QList<int>());
    QCOMPARE(changed.count(), 2);
}

void TestLinkHealth::followsASession()
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat);
    settings.setValue(u"switchHost"_s, u"127.0.0.1"_s);
    sim::SimulatedConsole console;
    QVERIFY(console.listen());
    SysBotBaseOptions options {console.port(), dir.path()};
    options.timers.heartbeatInterval = 200ms;
    SysBotBase session(settings, options);
    ConsoleFront front(session);
    LinkHealth health(front.timers().heartbeatInterval);
    health.attach(front);
    QSignalSpy roundTrip(&health, &LinkHealth::roundTripChanged);
    session.setEnabled(true);
    session.connect();

    // A heartbeat answered on loopback: a round trip, fast.
    QVERIFY(roundTrip.wait(3000));
    QVERIFY(health.roundTripMs() >= 1);
    QCOMPARE(health.band(), LinkHealth::Fast);
    QVERIFY(!health.history().isEmpty());

    // The console goes quiet: the link gives up and the round trip goes with it.
    console.setSleeping(true);
    QTRY_VERIFY_WITH_TIMEOUT(health.roundTripMs() == -1, 5000);
    QVERIFY(session.status().kind() != ConsoleStatus::Kind::connected);
}

QTEST_MAIN(TestLinkHealth)
#include "tst_linkhealth.moc"
