#include "NetnsFixture.h"
#include "console/Discovery.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <memory>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// What a loopback stand-in for a host on the LAN does with a connection.
enum class Behaviour { answer, silent, hangUp };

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
    FakeHost(const QHostAddress &address, quint16 port, Behaviour behaviour, int replyDelayMs = 0)
        : m_behaviour(behaviour), m_replyDelayMs(replyDelayMs)
    {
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
                if (m_behaviour == Behaviour::answer)
                    QTimer::singleShot(m_replyDelayMs, socket, [socket] { socket->write("2.5\n"); });
                else if (m_behaviour == Behaviour::hangUp)
                    socket->disconnectFromHost();
            });
        }
    }

    QTcpServer m_server;
    Behaviour m_behaviour;
    int m_replyDelayMs;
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
std::shared_ptr<Outcome> startScan(QObject *context, Discovery::Options options)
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
        std::move(options));
    return outcome;
}

// Well beyond the 6.4 s a whole silent /24 takes.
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
    void goneContextHearsNothing();
    void noLanAddressAnswersAtOnce();
    void findsConsoleAcrossVeth();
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
    const auto outcome = startScan(&context,
        {[addresses, sourceThread] {
             *sourceThread = QThread::currentThread()->objectName();
             return addresses;
         },
            host.port()});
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
    QTest::addRow("answering host") << QStringList {u"9 answer"_s} << u"127.0.0.9"_s << 0 << 2500;
    QTest::addRow("all refuse at once") << QStringList() << QString() << 0 << 700;
    QTest::addRow("hanging up is no answer") << QStringList {u"7 hangup"_s} << QString() << 0 << 700;
    QTest::addRow("silent host counted out") << QStringList {u"7 silent"_s} << QString() << 700 << 2500;
    QTest::addRow("first to answer wins, not lowest")
        << QStringList {u"5 answer 300"_s, u"9 answer"_s} << u"127.0.0.9"_s << 0 << 2500;
    QTest::addRow("winner waits for the window")
        << QStringList {u"3 silent"_s, u"9 answer"_s} << u"127.0.0.9"_s << 700 << 2500;
    QTest::addRow("winner in a later window")
        << QStringList {u"2 silent"_s, u"200 answer"_s} << u"127.0.0.200"_s << 0 << 2500;
    // 32 probes at a time: 32 silent hosts cost one time limit, a 33rd a second one.
    QStringList silentHosts;
    for (int n = 1; n <= 33; ++n)
        silentHosts.append(QString::number(n) + u" silent"_s);
    QTest::addRow("a window of 32") << silentHosts.mid(0, 32) << QString() << 700 << 1500;
    QTest::addRow("the 33rd waits for a place") << silentHosts << QString() << 1500 << 3000;
}

void TestDiscovery::outcomes()
{
    QFETCH(QStringList, hosts);
    QFETCH(QString, found);
    QFETCH(int, minMs);
    QFETCH(int, maxMs);

    // Every host shares one port, free on all of 127.0.0.0/24: taken from a listener on all of it.
    quint16 port = 0;
    {
        QTcpServer finder;
        QVERIFY(finder.listen(QHostAddress::AnyIPv4));
        port = finder.serverPort();
    }
    std::vector<std::unique_ptr<FakeHost>> fakes;
    for (const QString &entry : hosts) {
        const QStringList fields = entry.split(u' ');
        const Behaviour behaviour = behaviourNamed(fields[1]);
        const int delay = fields.size() > 2 ? fields[2].toInt() : 0;
        fakes.push_back(std::make_unique<FakeHost>(QHostAddress(u"127.0.0."_s + fields[0]), port, behaviour, delay));
        QVERIFY(fakes.back()->isListening());
    }

    QObject context;
    const auto outcome = startScan(&context, {[] { return QStringList {u"127.0.0.1"_s}; }, port});
    QTRY_VERIFY_WITH_TIMEOUT(outcome->reported, scanTimeoutMs);

    QCOMPARE(outcome->result.value_or(QString()), found);
    QVERIFY2(outcome->ms >= minMs, qPrintable(QString::number(outcome->ms)));
    QVERIFY2(outcome->ms <= maxMs, qPrintable(QString::number(outcome->ms)));
    for (std::size_t i = 0; i < fakes.size(); ++i) {
        QCOMPARE(fakes[i]->reached().size(), 1);
        if (hosts[qsizetype(i)].contains(u"answer"))
            QCOMPARE(fakes[i]->received(), "getVersion\r\n"_ba);
    }
}

void TestDiscovery::goneContextHearsNothing()
{
    FakeHost silent(QHostAddress(u"127.0.0.7"_s), 0, Behaviour::silent);
    QVERIFY(silent.isListening());
    const Discovery::Options options {[] { return QStringList {u"127.0.0.1"_s}; }, silent.port()};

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
    const auto outcome = startScan(&context, {});
    QVERIFY(!outcome->reported);
    QTRY_VERIFY_WITH_TIMEOUT(outcome->reported, scanTimeoutMs);
    QCOMPARE(outcome->result, std::nullopt);
    QVERIFY2(outcome->ms < 700, qPrintable(QString::number(outcome->ms)));
}

// The whole way: the address comes from a LAN interface, the console answers from another
// namespace across a veth pair, and the other addresses of the /24 stay silent.
void TestDiscovery::findsConsoleAcrossVeth()
{
    if (const QString why = test::ownNetworkNamespaceProblem(); !why.isEmpty())
        QSKIP(qPrintable(why));
    test::PeerNamespace peer;
    QVERIFY2(peer.isValid(), qPrintable(peer.error()));
    test::VethPair veth(u"en0"_s, peer);
    QVERIFY2(veth.isValid(), qPrintable(veth.error()));
    QCOMPARE(test::ip({u"addr"_s, u"add"_s, u"10.77.3.2/24"_s, u"dev"_s, u"en0"_s}), QString());
    QCOMPARE(peer.ip({u"addr"_s, u"add"_s, u"10.77.3.40/24"_s, u"dev"_s, test::VethPair::peerName}), QString());
    QProcess *console = peer.start(QStringLiteral(TOVRIN_CONSOLE_SIM_PATH),
        {u"--listen"_s, u"10.77.3.40:6000"_s, u"--pace-ms"_s, u"0"_s}, "listening on");
    QVERIFY2(console, qPrintable(peer.error()));
    QCOMPARE(LocalNetwork::ipv4Addresses(), QStringList {u"10.77.3.2"_s});

    QObject context;
    const auto outcome = startScan(&context, {});
    QTRY_VERIFY_WITH_TIMEOUT(outcome->reported, scanTimeoutMs);
    QCOMPARE(outcome->result, u"10.77.3.40"_s);
    QCOMPARE(outcome->thread, QThread::currentThread());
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
