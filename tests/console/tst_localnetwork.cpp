#include "NetnsFixture.h"
#include "console/LocalNetwork.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <vector>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// A getifaddrs() list made from rows of "name flags address": flags holds U for up and L for
// loopback ("-" for neither), address "-" for none; an address with a colon is IPv6.
class FakeInterfaces
{
public:
    explicit FakeInterfaces(const QStringList &rows)
    {
        // Nodes point into these, so they must never move.
        m_nodes.reserve(rows.size());
        m_names.reserve(rows.size());
        m_addresses.reserve(rows.size());
        for (const QString &row : rows) {
            const QStringList fields = row.split(u' ');
            if (fields.size() != 3)
                qFatal("malformed row: %s", qPrintable(row));
            m_names.push_back(fields[0].toLatin1());
            ifaddrs node {};
            node.ifa_name = m_names.back().data();
            if (fields[1].contains(u'U'))
                node.ifa_flags |= IFF_UP;
            if (fields[1].contains(u'L'))
                node.ifa_flags |= IFF_LOOPBACK;
            m_addresses.push_back(sockaddr_storage {});
            if (fields[2] != u"-") {
                sockaddr_storage &storage = m_addresses.back();
                const QByteArray text = fields[2].toLatin1();
                int parsed = 0;
                if (text.contains(':')) {
                    auto *v6 = reinterpret_cast<sockaddr_in6 *>(&storage);
                    v6->sin6_family = AF_INET6;
                    parsed = inet_pton(AF_INET6, text.constData(), &v6->sin6_addr);
                } else {
                    auto *v4 = reinterpret_cast<sockaddr_in *>(&storage);
                    v4->sin_family = AF_INET;
                    parsed = inet_pton(AF_INET, text.constData(), &v4->sin_addr);
                }
                if (parsed != 1)
                    qFatal("malformed address: %s", qPrintable(row));
                node.ifa_addr = reinterpret_cast<sockaddr *>(&storage);
            }
            m_nodes.push_back(node);
        }
        for (std::size_t i = 0; i + 1 < m_nodes.size(); ++i)
            m_nodes[i].ifa_next = &m_nodes[i + 1];
    }

    const ifaddrs *first() const { return m_nodes.empty() ? nullptr : &m_nodes.front(); }

private:
    std::vector<ifaddrs> m_nodes;
    std::vector<QByteArray> m_names;
    std::vector<sockaddr_storage> m_addresses;
};

} // namespace

class TestLocalNetwork : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void filterAndOrder_data();
    void filterAndOrder();
    void watchFollowsChanges();
};

void TestLocalNetwork::filterAndOrder_data()
{
    QTest::addColumn<QStringList>("interfaces");
    QTest::addColumn<QStringList>("addresses");

    QTest::addRow("no interfaces") << QStringList() << QStringList();
    QTest::addRow("wired interface") << QStringList {u"en0 U 192.168.1.5"_s} << QStringList {u"192.168.1.5"_s};
    QTest::addRow("every LAN prefix") << QStringList {u"wlp2s0 U 10.0.4.2"_s, u"eth0 U 10.0.2.2"_s,
        u"enp3s0 U 10.0.1.2"_s, u"wlan0 U 10.0.3.2"_s}
                                      << QStringList {u"10.0.1.2"_s, u"10.0.2.2"_s, u"10.0.3.2"_s, u"10.0.4.2"_s};
    QTest::addRow("loopback flag") << QStringList {u"en0 UL 10.0.0.2"_s} << QStringList();
    QTest::addRow("down") << QStringList {u"en0 - 10.0.0.2"_s, u"wlan0 L 10.0.0.3"_s} << QStringList();
    QTest::addRow("IPv6 only") << QStringList {u"en0 U fe80::1"_s, u"wlan0 U 2001:db8::5"_s} << QStringList();
    QTest::addRow("no address") << QStringList {u"en0 U -"_s} << QStringList();
    QTest::addRow("other names") << QStringList {u"docker0 U 172.17.0.1"_s, u"lo U 127.0.0.1"_s, u"tun0 U 10.8.0.2"_s,
        u"br0 U 10.9.0.1"_s, u"veth1 U 10.10.0.1"_s, u"e U 10.11.0.1"_s}
                                 << QStringList();
    QTest::addRow("kept among the rest") << QStringList {u"lo UL 127.0.0.1"_s, u"en0 U fe80::1"_s,
        u"docker0 U 172.17.0.1"_s, u"en0 U 192.168.1.5"_s, u"wlan0 - 10.0.0.9"_s, u"en1 U -"_s}
                                         << QStringList {u"192.168.1.5"_s};
    QTest::addRow("plain text order") << QStringList {u"wlan0 U 10.0.4.2"_s, u"en2 U 10.0.2.2"_s, u"eth0 U 10.0.3.2"_s,
        u"en10 U 10.0.1.2"_s} << QStringList {u"10.0.1.2"_s, u"10.0.2.2"_s, u"10.0.3.2"_s, u"10.0.4.2"_s};
    QTest::addRow("one interface keeps its order") << QStringList {u"en1 U 10.0.0.9"_s, u"en0 U 10.0.5.5"_s,
        u"en1 U 10.0.0.3"_s, u"en0 U 10.0.5.1"_s,
        u"en1 U 10.0.0.6"_s} << QStringList {u"10.0.5.5"_s, u"10.0.5.1"_s, u"10.0.0.9"_s, u"10.0.0.3"_s, u"10.0.0.6"_s};
}

void TestLocalNetwork::filterAndOrder()
{
    QFETCH(QStringList, interfaces);
    QFETCH(QStringList, addresses);

    const FakeInterfaces fake(interfaces);
    QCOMPARE(LocalNetwork::ipv4Addresses(fake.first()), addresses);
}

void TestLocalNetwork::watchFollowsChanges()
{
    if (const QString problem = test::ownNetworkNamespaceProblem(); !problem.isEmpty())
        QSKIP(qPrintable(problem));
    // A veth pair stands in for the machine's interfaces: "eth7" counts as LAN, "vb7" does not.
    QCOMPARE(
        test::ip({u"link"_s, u"add"_s, u"eth7"_s, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, u"vb7"_s}), QString());
    int reads = 0;
    LocalNetworkWatch watch([&reads] {
        ++reads;
        return LocalNetwork::ipv4Addresses();
    });
    QVERIFY(watch.isNotified());
    QCOMPARE(watch.addresses(), QStringList());
    QSignalSpy changed(&watch, &LocalNetworkWatch::addressesChanged);

    // Changes elsewhere are read but change nothing, so they tell no one.
    QCOMPARE(test::ip({u"addr"_s, u"add"_s, u"10.77.1.1/24"_s, u"dev"_s, u"vb7"_s}), QString());
    QCOMPARE(test::ip({u"link"_s, u"set"_s, u"vb7"_s, u"up"_s}), QString());
    QTRY_VERIFY(reads > 1);
    QCOMPARE(changed.size(), 0);

    QCOMPARE(test::ip({u"addr"_s, u"add"_s, u"10.77.0.2/24"_s, u"dev"_s, u"eth7"_s}), QString());
    QCOMPARE(test::ip({u"link"_s, u"set"_s, u"eth7"_s, u"up"_s}), QString());
    QTRY_COMPARE(watch.addresses(), QStringList {u"10.77.0.2"_s});
    QCOMPARE(changed.size(), 1);

    // Idle: nothing is read. A settle timer still running, or running again, would have fired by
    // the time this one, started after it and twice as long, does.
    const int idleReads = reads;
    QEventLoop loop;
    QTimer::singleShot(2 * LocalNetworkWatch::settle, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
    QCOMPARE(reads, idleReads);

    QCOMPARE(test::ip({u"addr"_s, u"del"_s, u"10.77.0.2/24"_s, u"dev"_s, u"eth7"_s}), QString());
    QTRY_COMPARE(watch.addresses(), QStringList());
    QCOMPARE(changed.size(), 2);
    QCOMPARE(test::ip({u"link"_s, u"del"_s, u"eth7"_s}), QString());
}

int main(int argc, char *argv[])
{
    // Before any thread exists, so every thread of the test shares the namespace.
    tovrin::test::enterOwnNetworkNamespace();
    QCoreApplication app(argc, argv);
    TestLocalNetwork test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_localnetwork.moc"
