#include "SimulatedConsole.h"
#include "app/LinkAttempt.h"
#include "console/ConsoleFront.h"
#include "console/SysBotBase.h"
#include "model/PadState.h"

#include <QElapsedTimer>
#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

#include <atomic>

using namespace tovrin;
using namespace Qt::StringLiterals;
using Step = LinkAttempt::Step;

namespace {

int countOf(const QByteArrayList &lines, const QByteArray &line)
{
    return int(std::count(lines.begin(), lines.end(), line));
}

// A link attempt on a session with a simulated console on loopback; the scan looks at the
// addresses the test gives, at the console's port.
struct Rig
{
    explicit Rig(const QString &host, std::chrono::milliseconds wait = LinkAttempt::defaultWait)
    {
        console.setPaceMs(0);
        console.listen();
        settings.setValue(u"switchHost"_s, host);
        session = std::make_unique<SysBotBase>(settings, SysBotBase::Options {console.port(), dir.path()});
        pad = std::make_unique<PadState>(*session);
        core = std::make_unique<LinkCore>(*session, *pad);
        front = std::make_unique<ConsoleFront>(*session);
        discovery.port = console.port();
        discovery.addresses = [this] {
            ++scans;
            return scanAddresses;
        };
        discovery.neighbours = [this] { return neighbours; };
        discovery.beaconPort = 0;
        attempt = std::make_unique<LinkAttempt>(
            *core, *front, discovery, [this] { return hints; }, wait);
        QObject::connect(attempt.get(), &LinkAttempt::stepChanged, [this] { steps << attempt->step(); });
    }

    QByteArrayList lines() const { return console.lineTexts(); }

    QTemporaryDir dir;
    sim::SimulatedConsole console;
    QSettings settings {dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat};
    std::unique_ptr<SysBotBase> session;
    std::unique_ptr<PadState> pad;
    std::unique_ptr<LinkCore> core;
    std::unique_ptr<ConsoleFront> front;
    QStringList scanAddresses {u"127.0.0.9"_s};
    std::atomic<int> scans {0};
    DiscoveryOptions discovery;
    // Read on the discovery thread: set before the attempt begins.
    QList<NeighbourTable::Neighbour> neighbours;
    Discovery::Hints hints;
    std::unique_ptr<LinkAttempt> attempt;
    QList<Step> steps;
};

} // namespace

class TestLinkAttempt : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void connectsResetsThenResyncs();
    void alreadyConnectedResetsAtOnce();
    void pressHeldWhileLinkComesUpReachesTheConsole();
    void emptyHostSearchesAtOnce();
    void searchFindsConsole();
    void searchFindingNothing();
    void cancelDuringSearchIsNotHeard();
    void movedConsoleLinksAtOnce();
    void quickBeginCancelRunsNoAttempt();
};

void TestLinkAttempt::connectsResetsThenResyncs()
{
    Rig rig(u"127.0.0.1"_s);
    QSignalSpy began(rig.attempt.get(), &LinkAttempt::began);
    rig.pad->press(PadButton::a, InputSource::keyboard());
    rig.attempt->begin();
    QVERIFY(began.wait());
    // It let go of everything before connecting.
    QVERIFY(rig.pad->pressed().isEmpty());
    QTRY_COMPARE(rig.attempt->step(), Step::idle);
    QCOMPARE(rig.steps, (QList {Step::connecting, Step::idle}));
    QTRY_VERIFY(rig.session->version().has_value());
    QCOMPARE(countOf(rig.lines(), "detachController"), 1);
    QVERIFY(!rig.console.controller().attached);

    // A later ready re-sends the pad's state and resets nothing.
    rig.pad->press(PadButton::b, InputSource::keyboard());
    QTRY_VERIFY(rig.console.controller().isHeld(QLatin1StringView("B")));
    rig.console.clearLines();
    rig.session->restart();
    // The re-send follows the ready, so a reset would already be among the lines.
    QTRY_COMPARE(countOf(rig.lines(), "press B"), 1);
    QVERIFY(rig.lines().contains("getVersion"));
    QCOMPARE(countOf(rig.lines(), "detachController"), 0);
}

void TestLinkAttempt::alreadyConnectedResetsAtOnce()
{
    Rig rig(u"127.0.0.1"_s);
    rig.session->setEnabled(true);
    rig.session->connect();
    QTRY_VERIFY(rig.session->status().isConnected());
    rig.attempt->begin();
    QTRY_COMPARE(countOf(rig.lines(), "detachController"), 1);
    QTRY_COMPARE(rig.attempt->step(), Step::idle);
    // The ready that follows a restart re-sends state instead of resetting again.
    rig.console.clearLines();
    rig.session->restart();
    // The re-send ends with the right stick; a reset would come before it.
    QTRY_VERIFY(rig.lines().contains("setStick RIGHT 0 0"));
    QVERIFY(rig.lines().contains("getVersion"));
    QCOMPARE(countOf(rig.lines(), "detachController"), 0);
}

void TestLinkAttempt::pressHeldWhileLinkComesUpReachesTheConsole()
{
    Rig rig(u"127.0.0.1"_s);
    rig.console.setRefusingConnections(true);
    rig.attempt->begin();
    QTRY_COMPARE(rig.session->status().kind(), ConsoleStatus::Kind::unreachable);
    // A phone holds X while the console is still down; when it comes up, the first ready resets
    // the controller and then gives the console what the phone holds.
    rig.pad->press(PadButton::x, InputSource::phone(QUuid::createUuid()));
    QVERIFY(rig.console.setRefusingConnections(false));
    QTRY_VERIFY_WITH_TIMEOUT(rig.console.controller().isHeld(QLatin1StringView("X")), 5000);
    const QByteArrayList lines = rig.lines();
    QVERIFY(lines.indexOf("detachController") >= 0);
    QVERIFY(lines.indexOf("detachController") < lines.lastIndexOf("press X"));
}

void TestLinkAttempt::emptyHostSearchesAtOnce()
{
    Rig rig({});
    rig.scanAddresses = {};
    QSignalSpy notFound(rig.attempt.get(), &LinkAttempt::notFound);
    QElapsedTimer clock;
    clock.start();
    rig.attempt->begin();
    QVERIFY(notFound.wait());
    QVERIFY(clock.elapsed() < 2000);
    QCOMPARE(rig.steps, (QList {Step::connecting, Step::searching, Step::idle}));
    QCOMPARE(rig.scans.load(), 1);
}

void TestLinkAttempt::searchFindsConsole()
{
    // Nothing answers at the saved host; the scan of the loopback /24 finds the console.
    Rig rig(u"127.0.0.2"_s);
    QSignalSpy notFound(rig.attempt.get(), &LinkAttempt::notFound);
    rig.attempt->begin();
    QTRY_COMPARE_WITH_TIMEOUT(rig.attempt->step(), Step::searching, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(rig.attempt->step(), Step::idle, 8000);
    QCOMPARE(rig.session->host(), u"127.0.0.1"_s);
    QVERIFY(rig.session->status().isConnected());
    QCOMPARE(notFound.count(), 0);
    QTRY_COMPARE(countOf(rig.lines(), "detachController"), 1);
}

void TestLinkAttempt::searchFindingNothing()
{
    Rig rig(u"127.0.0.1"_s, std::chrono::milliseconds(400));
    rig.console.setRefusingConnections(true);
    QSignalSpy notFound(rig.attempt.get(), &LinkAttempt::notFound);
    rig.attempt->begin();
    QVERIFY(notFound.wait(10000));
    QCOMPARE(rig.attempt->step(), Step::idle);
    QVERIFY(rig.session->enabled());
    // The session goes on retrying the saved host by itself.
    QVERIFY(rig.console.setRefusingConnections(false));
    QTRY_COMPARE_WITH_TIMEOUT(rig.session->status(), ConsoleStatus::connected(), 3000);
    QTRY_COMPARE(countOf(rig.lines(), "detachController"), 1);
}

void TestLinkAttempt::cancelDuringSearchIsNotHeard()
{
    Rig rig(u"127.0.0.1"_s);
    rig.console.setRefusingConnections(true);
    // A host that accepts and never answers keeps the search going for a probe's time limit.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress(u"127.0.0.7"_s), rig.console.port()));
    QSignalSpy notFound(rig.attempt.get(), &LinkAttempt::notFound);
    rig.attempt->begin();
    // Refused at the saved address: the search starts without waiting out the attempt's wait.
    QTRY_COMPARE(rig.attempt->step(), Step::searching);
    rig.attempt->cancel();
    QCOMPARE(rig.attempt->step(), Step::idle);
    // The same search again takes as long; by the time it reports, the attempt's has ended too.
    bool again = false;
    QObject context;
    Discovery::scan(
        &context, [&](const Discovery::Result &) { again = true; }, rig.discovery);
    QTRY_VERIFY_WITH_TIMEOUT(again, 5000);
    QCoreApplication::processEvents();
    QCOMPARE(notFound.count(), 0);
    QCOMPARE(rig.attempt->step(), Step::idle);
    QCOMPARE(rig.steps, (QList {Step::connecting, Step::searching, Step::idle}));
}

// A remembered console the neighbour table has at a new address is linked there at once, without
// waiting for the saved address to fail and without a search.
void TestLinkAttempt::movedConsoleLinksAtOnce()
{
    // Nothing listens at the saved address; the console is on 127.0.0.1.
    Rig rig(u"127.0.0.2"_s, std::chrono::seconds(30));
    const HardwareAddress console = HardwareAddress::parse(u"98:e8:fa:00:00:01"_s).value();
    rig.hints.known = {{console, u"127.0.0.2"_s}};
    rig.neighbours = {{u"127.0.0.1"_s, console, u"eth0"_s}};
    QSignalSpy found(rig.attempt.get(), &LinkAttempt::found);
    rig.attempt->begin();
    QTRY_VERIFY(rig.session->status().isConnected());
    QCOMPARE(rig.session->host(), u"127.0.0.1"_s);
    QCOMPARE(found.count(), 1);
    QCOMPARE(found.first().first().value<Discovery::Found>(), (Discovery::Found {u"127.0.0.1"_s, console, false}));
    QTRY_COMPARE(rig.attempt->step(), Step::idle);
    QCOMPARE(rig.scans.load(), 1);
    QVERIFY(!rig.steps.contains(Step::searching));
    // The first ready still resets first.
    QTRY_COMPARE(countOf(rig.lines(), "detachController"), 1);
}

void TestLinkAttempt::quickBeginCancelRunsNoAttempt()
{
    Rig rig(u"127.0.0.1"_s);
    QSignalSpy began(rig.attempt.get(), &LinkAttempt::began);
    rig.attempt->begin();
    rig.attempt->cancel();
    // The attempt was queued; it runs, and finds itself retired.
    QCoreApplication::sendPostedEvents();
    QCOMPARE(began.count(), 0);
    QCOMPARE(rig.attempt->step(), Step::idle);
    QVERIFY(!rig.session->enabled());
    // A quick off-on leaves exactly one attempt.
    rig.attempt->begin();
    rig.attempt->cancel();
    rig.attempt->begin();
    QVERIFY(began.wait());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(began.count(), 1);
}

QTEST_GUILESS_MAIN(TestLinkAttempt)
#include "tst_linkattempt.moc"
