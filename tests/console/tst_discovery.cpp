#include "NetnsFixture.h"
#include "SimulatedConsole.h"
#include "console/Discovery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <memory>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// What a loopback stand-in for a host on the LAN does with a connection.
enum class Behaviour { answer, silent, hangUp };

HardwareAddress mac(const char *text)
{
    return HardwareAddress::parse(QString::fromLatin1(text)).value_or(HardwareAddress());
}

// The scan's seams for a loopback test: the machine's addresses, a neighbour table, no beacons.
Discovery::Options loopback(
    quint16 port, QStringList addresses = {u"127.0.0.1"_s}, QList<NeighbourTable::Neighbour> neighbours = {})
{
    Discovery::Options options;
    options.addresses = [addresses] { return addresses; };
    options.neighbours = [neighbours] { return neighbours; };
    options.port = port;
    options.beaconPort = 0;
    return options;
}

Behaviour behaviourNamed(QStringView name)
{
    if (name == u"answer")
        return Behaviour::answer;
    if (name == u"silent")
        return Behaviour::silent;
    return Behaviour::hangUp;
}

// A host at one 127.0.0.x address (or every one, for the any address).
class FakeHost : public QObject
{
public:
    // answerAt: for a host on every address, the one address it answers at; it hangs up at the others.
    FakeHost(const QHostAddress &address, quint16 port, Behaviour behaviour, int replyDelayMs = 0,
        const QString &answerAt = {})
        : m_behaviour(behaviour), m_replyDelayMs(replyDelayMs), m_answerAt(answerAt)
    {
        // Every probe of a whole /24 at once waits in the backlog until it is accepted.
        m_server.setListenBacklogSize(512);
        m_server.listen(address, port);
        connect(&m_server, &QTcpServer::newConnection, this, &FakeHost::accept);
    }

    bool isListening() const { return m_server.isListening(); }
    quint16 port() const { return m_server.serverPort(); }
    // The local address of every connection accepted, in order.
    const QStringList &reached() const { return m_reached; }
    const QByteArray &received() const { return m_received; }

private:
    void accept()
    {
        while (QTcpSocket *socket = m_server.nextPendingConnection()) {
            m_reached.append(socket->localAddress().toString());
            connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                const QByteArray bytes = socket->readAll();
                m_received += bytes;
                if (!bytes.endsWith('\n'))
                    return;
                const bool elsewhere = !m_answerAt.isEmpty() && socket->localAddress().toString() != m_answerAt;
                if (m_behaviour == Behaviour::answer && !elsewhere)
                    QTimer::singleShot(m_replyDelayMs, socket, [socket] { socket->write("2.5\n"); });
                else if (m_behaviour == Behaviour::hangUp || elsewhere)
                    socket->disconnectFromHost();
            });
        }
    }

    QTcpServer m_server;
    Behaviour m_behaviour;
    int m_replyDelayMs;
    QString m_answerAt;
    QStringList m_reached;
    QByteArray m_received;
};

struct Outcome
{
    bool reported = false;
    Discovery::Result result;
    qint64 ms = -1;
    QThread *thread = nullptr;
};

// Scans with context as the receiver; the outcome fills in when the result arrives.
std::shared_ptr<Outcome> startScan(QObject *context, Discovery::Options options, Discovery::Hints hints = {})
{
    auto outcome = std::make_shared<Outcome>();
    auto clock = std::make_shared<QElapsedTimer>();
    clock->start();
    Discovery::scan(
        context,
        [outcome, clock](const Discovery::Result &result) {
            outcome->reported = true;
            outcome->result = result;
            outcome->ms = clock->elapsed();
            outcome->thread = QThread::currentThread();
        },
        std::move(options), std::move(hints));
    return outcome;
}

QString foundHost(const Outcome &outcome)
{
    return outcome.result ? outcome.result->host : QString();
}

// A free port on all of 127.0.0.0/24, taken from a listener on all of it.
quint16 freePort()
{
    QTcpServer finder;
    finder.listen(QHostAddress::AnyIPv4);
    return finder.serverPort();
}

// Well beyond the 1.6 s a scan whose table holds only silent hosts takes.
constexpr int scanTimeoutMs = 15000;

} // namespace

class TestDiscovery : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void candidates_data();
    void candidates();
    void probesEachCandidateOnce_data();
    void probesEachCandidateOnce();
    void outcomes_data();
    void outcomes();
    void tableFirst();
    void busyConsole_data();
    void busyConsole();
    void oneClientConsoleServingAnother();
    void movedOnlyAsksNothingElse();
    void beaconMarksItsSender();
    void goneContextHearsNothing();
    void noLanAddressAnswersAtOnce();
    void findsConsoleAcrossVeth();
    void knowsConsoleByItsTableEntry();
    void beaconAcrossVeth();
};

void TestDiscovery::candidates_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<int>("count");

    QTest::addRow("none") << QStringList() << QStringList() << 0;
    QTest::addRow("own address included")
        << QStringList {u"192.168.1.7"_s} << QStringList {u"192.168.1.1"_s, u"192.168.1.2"_s} << 254;
    QTest::addRow("one /24 once") << QStringList {u"10.0.0.9"_s, u"10.0.0.200"_s} << QStringList {u"10.0.0.1"_s} << 254;
    QTest::addRow("not IPv4") << QStringList {u"fe80::1"_s, u"10.0.0"_s, u"host.lan"_s, u""_s} << QStringList() << 0;
}

void TestDiscovery::candidates()
{
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, first);
    QFETCH(int, count);

    const QStringList hosts = Discovery::candidates(addresses);
    QCOMPARE(hosts.size(), count);
    QCOMPARE(hosts.mid(0, first.size()), first);
    if (count > 0)
        QCOMPARE(hosts.constLast(), addresses.constFirst().section(u'.', 0, 2) + u".254"_s);
}

void TestDiscovery::probesEachCandidateOnce_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QStringList>("prefixes");

    QTest::addRow("one address") << QStringList {u"127.0.0.5"_s} << QStringList {u"127.0.0"_s};
    QTest::addRow("two in one /24") << QStringList {u"127.0.0.5"_s, u"127.0.0.9"_s} << QStringList {u"127.0.0"_s};
    QTest::addRow("two /24s, in order") << QStringList {u"127.0.3.9"_s, u"127.0.0.5"_s, u"127.0.3.1"_s}
                                        << QStringList {u"127.0.3"_s, u"127.0.0"_s};
    QTest::addRow("no address") << QStringList() << QStringList();
}

// Every loopback address reaches one listener that hangs up once asked, so each probe is counted
// where it lands and ends at once.
void TestDiscovery::probesEachCandidateOnce()
{
    QFETCH(QStringList, addresses);
    QFETCH(QStringList, prefixes);

    FakeHost host(QHostAddress::AnyIPv4, 0, Behaviour::hangUp);
    QVERIFY(host.isListening());
    auto sourceThread = std::make_shared<QString>();
    QObject context;
    Discovery::Options options = loopback(host.port());
    options.addresses = [addresses, sourceThread] {
        *sourceThread = QThread::currentThread()->objectName();
        return addresses;
    };
    const auto outcome = startScan(&context, options);
    QVERIFY2(!outcome->reported, "reported from inside scan()");
    QTRY_VERIFY_WITH_TIMEOUT(outcome->reported, scanTimeoutMs);

    QCOMPARE(outcome->result, std::nullopt);
    QCOMPARE(outcome->thread, QThread::currentThread());
    QCOMPARE(*sourceThread, u"tovrin.discovery"_s);
    QStringList expected;
    for (const QString &prefix : prefixes) {
        for (int n = 1; n <= 254; ++n)
            expected.append(prefix % u'.' % QString::number(n));
    }
    QStringList reached = host.reached();
    if (!prefixes.isEmpty()) {
        // Probes start in order but land in any order within a window; a /24 is larger than one.
        QVERIFY(reached.constFirst().startsWith(prefixes.constFirst() + u'.'));
        QVERIFY(reached.constLast().startsWith(prefixes.constLast() + u'.'));
    }
    reached.sort();
    expected.sort();
    QCOMPARE(reached, expected);
}

void TestDiscovery::outcomes_data()
{
    QTest::addColumn<QStringList>("hosts"); // "n behaviour [reply delay ms]" at 127.0.0.n
    QTest::addColumn<QString>("found");
    QTest::addColumn<int>("minMs");
    QTest::addColumn<int>("maxMs");

    // A probe's time limit is 800 ms, well below the connection's own 3 s; everything else on
    // loopback takes milliseconds.
    QTest::addRow("answering host") << QStringList {u"9 answer"_s} << u"127.0.0.9"_s << 0 << 700;
    QTest::addRow("all refuse at once") << QStringList() << QString() << 0 << 700;
    QTest::addRow("hanging up is no answer") << QStringList {u"7 hangup"_s} << QString() << 0 << 700;
    QTest::addRow("silent host counted out") << QStringList {u"7 silent"_s} << QString() << 700 << 2500;
    QTest::addRow("first to answer wins, not lowest")
        << QStringList {u"5 answer 300"_s, u"9 answer"_s} << u"127.0.0.9"_s << 0 << 700;
    QTest::addRow("the first answer ends the scan, however many are silent")
        << QStringList {u"3 silent"_s, u"9 answer"_s} << u"127.0.0.9"_s << 0 << 700;
    // Every address at once: a /24 of silent hosts costs one time limit.
    QStringList silentHosts;
    for (int n = 1; n <= 254; ++n)
        silentHosts.append(QString::number(n) + u" silent"_s);
    QTest::addRow("a silent /24 in one round") << silentHosts << QString() << 700 << 1500;
    silentHosts[199] = u"200 answer 50"_s;
    QTest::addRow("an answer among a silent /24") << silentHosts << u"127.0.0.200"_s << 0 << 700;
}

void TestDiscovery::outcomes()
{
    QFETCH(QStringList, hosts);
    QFETCH(QString, found);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);

    // Every host shares one port.
    const quint16 port = freePort();
    QVERIFY(port != 0);
    std::vector<std::unique_ptr<FakeHost>> fakes;
    for (const QString &entry : hosts) {
        const QStringList fields = entry.split(u' ');
        const Behaviour behaviour = behaviourNamed(fields[1]);
        const int delay = fields.size() > 2 ? fields[2].toInt() : 0;
        fakes.push_back(std::make_unique<FakeHost>(QHostAddress(u"127.0.0."_s + fields[0]), port, behaviour, delay));
        QVERIFY(fakes.back()->isListening());
    }

    QObject context;
    const auto outcome = startScan(&context, loopback(port));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->reported, scanTimeoutMs);

    QCOMPARE(foundHost(*outcome), found);
    QVERIFY(!outcome->result || !outcome->result->busy);
    QVERIFY2(outcome->ms >= minMs, qPrintable(QString::number(outcome->ms)));
    QVERIFY2(outcome->ms <= maxMs, qPrintable(QString::number(outcome->ms)));
    for (std::size_t i = 0; i < fakes.size(); ++i) {
        // Nothing is asked twice; once a console answered, what was still waiting is dropped.
        QVERIFY(fakes[i]->reached().size() <= 1);
        if (found.isEmpty())
            QCOMPARE(fakes[i]->reached().size(), 1);
        if (hosts[qsizetype(i)].contains(u"answer"))
            QCOMPARE(fakes[i]->received(), "getVersion\r\n"_ba);
    }
}

// A console in the neighbour table is found before the rest of the /24 is asked: only its
// address is reached, though every other address of the /24 answers too.
void TestDiscovery::tableFirst()
{
    FakeHost lan(QHostAddress::AnyIPv4, 0, Behaviour::answer, 0, u"127.0.0.200"_s);
    QVERIFY(lan.isListening());
    QObject context;
    const auto outcome = startScan(&context,
        loopback(lan.port(), {u"127.0.0.1"_s},
            {{u"127.0.0.9"_s, mac("a0:b1:c2:d3:e4:f5"), u"eth0"_s},
                {u"127.0.0.200"_s, mac("98:e8:fa:00:00:01"), u"eth0"_s}}));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->reported, scanTimeoutMs);
    QCOMPARE(foundHost(*outcome), u"127.0.0.200"_s);
    QCOMPARE(outcome->result->hardware, mac("98:e8:fa:00:00:01"));
    // The other neighbour was asked alongside, the maker's first; nothing of the rest of the /24.
    QStringList reached = lan.reached();
    QVERIFY2(reached.size() <= 2 && reached.contains(u"127.0.0.200"_s), qPrintable(reached.join(u' ')));
    reached.removeAll(u"127.0.0.200"_s);
    QVERIFY2(reached.isEmpty() || reached == QStringList {u"127.0.0.9"_s}, qPrintable(reached.join(u' ')));
}

void TestDiscovery::busyConsole_data()
{
    QTest::addColumn<QString>("hardware");
    QTest::addColumn<bool>("remembered");
    QTest::addColumn<bool>("busy");
    // Accepts and stays silent: the one-client build serving another program, when it is a console.
    QTest::newRow("the maker's address") << u"98:e8:fa:00:00:07"_s << false << true;
    QTest::newRow("a remembered console") << u"a0:b1:c2:d3:e4:f5"_s << true << true;
    QTest::newRow("anything else is not a console") << u"a0:b1:c2:d3:e4:f5"_s << false << false;
}

void TestDiscovery::busyConsole()
{
    QFETCH(QString, hardware);
    QFETCH(bool, remembered);
    QFETCH(bool, busy);
    FakeHost held(QHostAddress(u"127.0.0.7"_s), 0, Behaviour::silent);
    QVERIFY(held.isListening());
    const HardwareAddress address = HardwareAddress::parse(hardware).value();
    Discovery::Hints hints;
    if (remembered)
        hints.known = {{address, u"127.0.0.7"_s}};
    QObject context;
    const auto outcome
        = startScan(&context, loopback(held.port(), {u"127.0.0.1"_s}, {{u"127.0.0.7"_s, address, u"eth0"_s}}), hints);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->reported, scanTimeoutMs);
    if (busy)
        QCOMPARE(outcome->result, (Discovery::Found {u"127.0.0.7"_s, address, true}));
    else
        QCOMPARE(outcome->result, std::nullopt);
}

// The build that serves one program at a time, serving another one: found, busy, not passed over.
void TestDiscovery::oneClientConsoleServingAnother()
{
    sim::SimulatedConsole console;
    console.setServesOneClient(true);
    QVERIFY(console.listen(QHostAddress(u"127.0.0.44"_s)));
    QTcpSocket otherTool;
    otherTool.connectToHost(QHostAddress(u"127.0.0.44"_s), console.port());
    QVERIFY(otherTool.waitForConnected(5000));
    otherTool.write("getVersion\r\n");
    QTRY_VERIFY(otherTool.canReadLine());

    QObject context;
    const HardwareAddress hardware = mac("98:e8:fa:00:00:44");
    const auto outcome
        = startScan(&context, loopback(console.port(), {u"127.0.0.1"_s}, {{u"127.0.0.44"_s, hardware, u"eth0"_s}}));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->reported, scanTimeoutMs);
    QCOMPARE(outcome->result, (Discovery::Found {u"127.0.0.44"_s, hardware, true}));
}

// A remembered console at a new address is asked, and not a packet goes anywhere else.
void TestDiscovery::movedOnlyAsksNothingElse()
{
    FakeHost everyone(QHostAddress::AnyIPv4, 0, Behaviour::answer);
    QVERIFY(everyone.isListening());
    Discovery::Hints hints;
    hints.known = {{mac("98:e8:fa:00:00:01"), u"127.0.0.9"_s}};
    hints.movedOnly = true;
    QObject context;
    const auto outcome = startScan(&context,
        loopback(everyone.port(), {u"127.0.0.1"_s},
            {{u"127.0.0.30"_s, mac("98:e8:fa:00:00:01"), u"eth0"_s},
                {u"127.0.0.31"_s, mac("98:e8:fa:00:00:02"), u"eth0"_s}}),
        hints);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->reported, scanTimeoutMs);
    QCOMPARE(foundHost(*outcome), u"127.0.0.30"_s);
    QCOMPARE(everyone.reached(), QStringList {u"127.0.0.30"_s});

    // Where the table has it at its last address, nothing is asked at all.
    hints.known = {{mac("98:e8:fa:00:00:01"), u"127.0.0.30"_s}};
    const auto unmoved = startScan(&context,
        loopback(everyone.port(), {u"127.0.0.1"_s}, {{u"127.0.0.30"_s, mac("98:e8:fa:00:00:01"), u"eth0"_s}}), hints);
    QTRY_VERIFY_WITH_TIMEOUT(unmoved->reported, scanTimeoutMs);
    QCOMPARE(unmoved->result, std::nullopt);
    QCOMPARE(everyone.reached().size(), 1);
}

// A SysDVR beacon says its sender is a console: one that accepts and stays silent is reported,
// busy, where a host no beacon named would be passed over.
void TestDiscovery::beaconMarksItsSender()
{
    FakeHost held(QHostAddress(u"127.0.0.77"_s), 0, Behaviour::silent);
    QVERIFY(held.isListening());
    QUdpSocket finder;
    QVERIFY(finder.bind(QHostAddress::AnyIPv4, 0));
    const quint16 beaconPort = finder.localPort();
    finder.close();
    Discovery::Options options = loopback(held.port());
    options.beaconPort = beaconPort;
    // SysDVR sends its beacon again and again while it waits for a client.
    QUdpSocket console;
    QVERIFY(console.bind(QHostAddress(u"127.0.0.77"_s), 0));
    QTimer beacons;
    QObject::connect(&beacons, &QTimer::timeout, &console,
        [&] { console.writeDatagram("SysDVR|5.5|03|XAW10012345678", QHostAddress(u"127.0.0.1"_s), beaconPort); });
    beacons.start(20);
    QObject context;
    const auto outcome = startScan(&context, options);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->reported, scanTimeoutMs);
    QCOMPARE(outcome->result, (Discovery::Found {u"127.0.0.77"_s, HardwareAddress(), true}));

    // A beacon from off the LAN names nothing.
    beacons.stop();
    QUdpSocket stranger;
    QVERIFY(stranger.bind(QHostAddress(u"127.0.9.9"_s), 0));
    QObject::disconnect(&beacons, nullptr, nullptr, nullptr);
    QObject::connect(&beacons, &QTimer::timeout, &stranger,
        [&] { stranger.writeDatagram("SysDVR|5.5|03|XAW10012345678", QHostAddress(u"127.0.0.1"_s), beaconPort); });
    beacons.start(20);
    const auto off = startScan(&context, options);
    QTRY_VERIFY_WITH_TIMEOUT(off->reported, scanTimeoutMs);
    QCOMPARE(off->result, std::nullopt);
}

void TestDiscovery::goneContextHearsNothing()
{
    FakeHost silent(QHostAddress(u"127.0.0.7"_s), 0, Behaviour::silent);
    QVERIFY(silent.isListening());
    const Discovery::Options options = loopback(silent.port());

    auto gone = std::make_unique<QObject>();
    const auto unheard = startScan(gone.get(), options);
    gone.reset();
    // The same scan again takes as long; by the time it reports the first one has finished too.
    QObject context;
    const auto heard = startScan(&context, options);
    QTRY_VERIFY_WITH_TIMEOUT(heard->reported, scanTimeoutMs);
    QCoreApplication::processEvents();
    QVERIFY(!unheard->reported);
    QCOMPARE(silent.reached().size(), 2);
}

void TestDiscovery::noLanAddressAnswersAtOnce()
{
    if (const QString why = test::ownNetworkNamespaceProblem(); !why.isEmpty())
        QSKIP(qPrintable(why));
    // This namespace has loopback alone: the machine's own interfaces are out of reach.
    QVERIFY(LocalNetwork::ipv4Addresses().isEmpty());
    QObject context;
    Discovery::Options options;
    options.beaconPort = 0;
    const auto outcome = startScan(&context, options);
    QVERIFY(!outcome->reported);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->reported, scanTimeoutMs);
    QCOMPARE(outcome->result, std::nullopt);
    QVERIFY2(outcome->ms < 700, qPrintable(QString::number(outcome->ms)));
}

// A LAN across a veth pair: en0 here at .2 of the /24, the simulated console at .40 in a peer
// namespace, with the hardware address given (when one is).
struct LanWithConsole
{
    LanWithConsole(const QString &network, const QString &hardware = {}, const QStringList &simulator = {})
        : console(network + u".40"_s)
    {
        if (!peer.isValid())
            problem = peer.error();
        else if (!veth.isValid())
            problem = veth.error();
        else if (!hardware.isEmpty())
            problem = peer.ip({u"link"_s, u"set"_s, test::VethPair::peerName, u"address"_s, hardware});
        if (problem.isEmpty())
            problem = test::ip({u"addr"_s, u"add"_s, network + u".2/24"_s, u"dev"_s, u"en0"_s});
        if (problem.isEmpty())
            problem = peer.ip({u"addr"_s, u"add"_s, console + u"/24"_s, u"dev"_s, test::VethPair::peerName});
        if (problem.isEmpty()
            && !peer.start(QStringLiteral(TOVRIN_CONSOLE_SIM_PATH),
                QStringList {u"--listen"_s, console + u":6000"_s, u"--pace-ms"_s, u"0"_s} + simulator, "listening on"))
            problem = peer.error();
    }

    test::PeerNamespace peer;
    test::VethPair veth {u"en0"_s, peer};
    const QString console;
    QString problem;
};

// The whole way: the address comes from a LAN interface, the console answers from another
// namespace across a veth pair, and the other addresses of the /24 stay silent.
void TestDiscovery::findsConsoleAcrossVeth()
{
    if (const QString why = test::ownNetworkNamespaceProblem(); !why.isEmpty())
        QSKIP(qPrintable(why));
    LanWithConsole lan(u"10.77.3"_s);
    QVERIFY2(lan.problem.isEmpty(), qPrintable(lan.problem));
    QCOMPARE(LocalNetwork::ipv4Addresses(), QStringList {u"10.77.3.2"_s});

    QObject context;
    const auto outcome = startScan(&context, {});
    QTRY_VERIFY_WITH_TIMEOUT(outcome->reported, scanTimeoutMs);
    QCOMPARE(foundHost(*outcome), u"10.77.3.40"_s);
    QCOMPARE(outcome->thread, QThread::currentThread());
}

// The kernel's own table: a console with the maker's hardware address, entered as a neighbour, is
// found under that address.
void TestDiscovery::knowsConsoleByItsTableEntry()
{
    if (const QString why = test::ownNetworkNamespaceProblem(); !why.isEmpty())
        QSKIP(qPrintable(why));
    LanWithConsole lan(u"10.77.4"_s, u"98:e8:fa:00:00:40"_s);
    QVERIFY2(lan.problem.isEmpty(), qPrintable(lan.problem));
    QCOMPARE(test::ip({u"neigh"_s, u"replace"_s, u"10.77.4.40"_s, u"lladdr"_s, u"98:e8:fa:00:00:40"_s, u"dev"_s,
                 u"en0"_s, u"nud"_s, u"permanent"_s}),
        QString());
    QVERIFY(NeighbourTable::read().contains(
        NeighbourTable::Neighbour {u"10.77.4.40"_s, mac("98:e8:fa:00:00:40"), u"en0"_s}));

    QObject context;
    Discovery::Options options;
    options.beaconPort = 0;
    const auto outcome = startScan(&context, options);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->reported, scanTimeoutMs);
    QCOMPARE(outcome->result, (Discovery::Found {u"10.77.4.40"_s, mac("98:e8:fa:00:00:40"), false}));
}

// A console broadcasting SysDVR's beacon across the veth pair while it serves another program (the
// one-client build): the beacon says it is a console, so its silence is busy, not a host to pass.
void TestDiscovery::beaconAcrossVeth()
{
    if (const QString why = test::ownNetworkNamespaceProblem(); !why.isEmpty())
        QSKIP(qPrintable(why));
    if (QStandardPaths::findExecutable(u"python3"_s).isEmpty())
        QSKIP("no python3 to send the beacon");
    LanWithConsole lan(u"10.77.8"_s, {}, {u"--one-client"_s});
    QVERIFY2(lan.problem.isEmpty(), qPrintable(lan.problem));
    QTcpSocket otherTool;
    otherTool.connectToHost(QHostAddress(lan.console), 6000);
    QVERIFY(otherTool.waitForConnected(5000));
    otherTool.write("getVersion\r\n");
    QTRY_VERIFY(otherTool.canReadLine());
    // Every 20 ms, for at most 20 s, from the console's address to the LAN's broadcast address.
    const QString beacon = u"import socket, time\n"
                           "s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)\n"
                           "s.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)\n"
                           "s.bind(('10.77.8.40', 0))\n"
                           "print('sending', flush=True)\n"
                           "for _ in range(1000):\n"
                           "    s.sendto(b'SysDVR|5.5|03|XAW10012345678', ('10.77.8.255', 19999))\n"
                           "    time.sleep(0.02)\n"_s;
    QVERIFY2(lan.peer.start(u"python3"_s, {u"-c"_s, beacon}, "sending"), qPrintable(lan.peer.error()));

    QObject context;
    const auto outcome = startScan(&context, {});
    QTRY_VERIFY_WITH_TIMEOUT(outcome->reported, scanTimeoutMs);
    // The table has the console too now (the other program's connection), under no maker's block.
    QCOMPARE(foundHost(*outcome), lan.console);
    QVERIFY(outcome->result->busy);
    QVERIFY(!outcome->result->hardware.fromConsoleMaker());
}

int main(int argc, char *argv[])
{
    // Before any thread exists, so every thread of the test shares the namespace.
    tovrin::test::enterOwnNetworkNamespace();
    QCoreApplication app(argc, argv);
    TestDiscovery test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_discovery.moc"
