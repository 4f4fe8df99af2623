// What is known of the LAN's hosts before a packet is sent: hardware addresses and the maker's
// blocks, the neighbour table, SysDVR's beacon, and the order a scan asks them in.
#include "console/Discovery.h"
#include "console/HardwareAddress.h"
#include "console/NeighbourTable.h"
#include "console/SysDvrBeacon.h"

#include <QTest>

#include <algorithm>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// Text that does not parse gives a default HardwareAddress rather than throwing, so a mistyped
// literal shows up as a failed comparison, not as a crash.
HardwareAddress mac(const char *text)
{
    return HardwareAddress::parse(QString::fromLatin1(text)).value_or(HardwareAddress());
}

using Neighbour = NeighbourTable::Neighbour;

// The interface is the same for each neighbour built here, so the plan rows differ only by
// address, hardware and hints.
Neighbour neighbour(const char *address, const char *hardware)
{
    return {QString::fromLatin1(address), mac(hardware), u"wlan0"_s};
}

} // namespace

// Qt Test runs the private slots as tests; a slot named with the suffix _data is not a test itself
// but fills the table that its namesake then runs through, row by row.
class TestLanHosts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hardwareAddresses_data();
    void hardwareAddresses();
    void makerBlocksFromTheRegistry();
    void neighbourTable();
    void beacons_data();
    void beacons();
    void plans_data();
    void plans();
};

// An empty canonical text marks a row that parse() must refuse.
void TestLanHosts::hardwareAddresses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("canonical");
    QTest::newRow("lower, colons") << u"98:e8:fa:12:34:56"_s << u"98:e8:fa:12:34:56"_s;
    QTest::newRow("upper, dashes") << u"98-E8-FA-12-34-5F"_s << u"98:e8:fa:12:34:5f"_s;
    // Parses like any other address, so callers cannot count on parse() to weed out the zeros an
    // unresolved neighbour has.
    QTest::newRow("all zero") << u"00:00:00:00:00:00"_s << u"00:00:00:00:00:00"_s;
    QTest::newRow("mixed separators") << u"98:e8-fa:12:34:56"_s << QString();
    QTest::newRow("short") << u"98:e8:fa:12:34"_s << QString();
    QTest::newRow("long") << u"98:e8:fa:12:34:56:78"_s << QString();
    QTest::newRow("not hex") << u"98:e8:fg:12:34:56"_s << QString();
    // A digit to Unicode and still one QChar, so the length is right: only ASCII hex digits may
    // pass.
    QTest::newRow("fullwidth digit") << u"98:e8:fa:12:34:５6"_s << QString();
    // Seventeen characters, as long as a proper address, so a check of length alone would let it
    // through.
    QTest::newRow("no separators") << u"98e8fa123456xxxxx"_s << QString();
}

void TestLanHosts::hardwareAddresses()
{
    QFETCH(QString, text);
    QFETCH(QString, canonical);
    const std::optional<HardwareAddress> parsed = HardwareAddress::parse(text);
    // QCOMPARE returns from the slot on failure, so the text is compared only once parsing and
    // expectation agree.
    QCOMPARE(parsed.has_value(), !canonical.isEmpty());
    if (parsed)
        QCOMPARE(parsed->toString(), canonical);
}

void TestLanHosts::makerBlocksFromTheRegistry()
{
    // The 2022 snapshot of the registry lists 82 blocks under the maker's two spellings.
    QVERIFY(HardwareAddress::consoleMakerBlocks.size() >= 82);
    QVERIFY(mac("98:e8:fa:00:00:01").fromConsoleMaker());
    QVERIFY(mac("40:d2:8a:ab:cd:ef").fromConsoleMaker());
    QVERIFY(!mac("98:e8:fb:00:00:01").fromConsoleMaker());
    QVERIFY(!mac("00:00:00:00:00:00").fromConsoleMaker());
    // Longer blocks than 24 bits are matched on their own length.
    const HardwareAddress::Block blocks[] {{0x98e8fa1, 28}, {0x98e8fa2f1, 36}};
    // 28 bits are seven hex digits: 98:e8:fa:1f:ff:ff begins with 98e8fa1 and matches whatever
    // follows.
    QVERIFY(mac("98:e8:fa:1f:ff:ff").inAnyOf(blocks));
    // Begins with 98e8fa2, not 98e8fa1, and its nine digits for the 36-bit block are 98e8fa2ff,
    // not 98e8fa2f1. The next address has exactly those nine.
    QVERIFY(!mac("98:e8:fa:2f:ff:ff").inAnyOf(blocks));
    QVERIFY(mac("98:e8:fa:2f:1f:ff").inAnyOf(blocks));
}

void TestLanHosts::neighbourTable()
{
    const QByteArray table = "IP address       HW type     Flags       HW address            Mask     Device\n"
                             "192.168.1.1      0x1         0x2         a0:b1:c2:d3:e4:f5     *        wlp2s0\n"
                             "192.168.1.23     0x1         0x2         98:e8:fa:12:34:56     *        wlp2s0\n"
                             // Not resolved yet, or gone.
                             "192.168.1.40     0x1         0x0         00:00:00:00:00:00     *        wlp2s0\n"
                             // A permanent entry: complete too.
                             "192.168.1.41     0x1         0x6         98:e8:fa:00:00:41     *        enp3s0\n"
                             // Containers and bridges are not the LAN.
                             "172.17.0.2       0x1         0x2         02:42:ac:11:00:02     *        docker0\n"
                             "garbage\n"
                             "192.168.1.50     0x1         0x2         not-a-mac             *        eth0\n"
                             "300.1.1.1        0x1         0x2         98:e8:fa:12:34:57     *        eth0\n";
    // Three of the eight lines below the header remain, in the table's order; a bad line costs
    // only itself.
    const QList<Neighbour> expected {
        {u"192.168.1.1"_s, mac("a0:b1:c2:d3:e4:f5"), u"wlp2s0"_s},
        {u"192.168.1.23"_s, mac("98:e8:fa:12:34:56"), u"wlp2s0"_s},
        {u"192.168.1.41"_s, mac("98:e8:fa:00:00:41"), u"enp3s0"_s},
    };
    QCOMPARE(NeighbourTable::parse(table), expected);
    QVERIFY(NeighbourTable::parse({}).isEmpty());
    QVERIFY(NeighbourTable::parse("IP address HW type Flags HW address Mask Device\n").isEmpty());
}

void TestLanHosts::beacons_data()
{
    QTest::addColumn<QByteArray>("datagram");
    QTest::addColumn<QString>("serial");
    // Four fields split by bars, the second being the version and the last the serial. An empty
    // serial column marks a datagram to be refused.
    QTest::newRow("as SysDVR sends it") << "SysDVR|5.0|03|XAW10012345678"_ba << u"XAW10012345678"_s;
    QTest::newRow("line end") << "SysDVR|5.0|03|XAW1\n"_ba << u"XAW1"_s;
    // The length is given because the constructor would otherwise stop at the NUL: 18 characters
    // and the NUL make 19.
    QTest::newRow("trailing NUL") << QByteArray("SysDVR|5.0|03|XAW1\0", 19) << u"XAW1"_s;
    QTest::newRow("another service") << "Hello|5.0|03|XAW1"_ba << QString();
    QTest::newRow("three fields") << "SysDVR|5.0|XAW1"_ba << QString();
    QTest::newRow("five fields") << "SysDVR|5.0|03|XAW1|x"_ba << QString();
    QTest::newRow("empty field") << "SysDVR|5.0||XAW1"_ba << QString();
    // A line end after the serial is dropped, but white space inside a field refuses the whole
    // datagram.
    QTest::newRow("space in a field") << "SysDVR|5.0|03|XAW 1"_ba << QString();
    QTest::newRow("control byte") << "SysDVR|5.0|03|XA\x01W"_ba << QString();
    QTest::newRow("not ASCII") << "SysDVR|5.0|03|XA\xc3\xa9W"_ba << QString();
    // Well formed but for its 314 bytes, so only the length can refuse it.
    QTest::newRow("too long") << "SysDVR|5.0|03|" + QByteArray(300, 'A') << QString();
    QTest::newRow("empty") << QByteArray() << QString();
}

void TestLanHosts::beacons()
{
    QFETCH(QByteArray, datagram);
    QFETCH(QString, serial);
    const std::optional<SysDvrBeacon> beacon = SysDvrBeacon::parse(datagram);
    QCOMPARE(beacon.has_value(), !serial.isEmpty());
    if (beacon) {
        QCOMPARE(beacon->serial, serial);
        QCOMPARE(beacon->version, u"5.0"_s);
    }
}

void TestLanHosts::plans_data()
{
    QTest::addColumn<QList<Neighbour>>("neighbours");
    QTest::addColumn<Discovery::Hints>("hints");
    QTest::addColumn<QStringList>("first");
    QTest::addColumn<QStringList>("likely");

    const QList<Neighbour> table {neighbour("192.168.1.1", "a0:b1:c2:d3:e4:f5"),
        neighbour("192.168.1.23", "98:e8:fa:12:34:56"), neighbour("10.8.0.7", "a0:b1:c2:d3:e4:f6")};
    QTest::newRow("the maker's first, then the table's other hosts, off the /24 too")
        << table << Discovery::Hints() << QStringList {u"192.168.1.23"_s, u"192.168.1.1"_s, u"10.8.0.7"_s}
        << QStringList {u"192.168.1.23"_s};
    Discovery::Hints moved;
    moved.known = {{mac("a0:b1:c2:d3:e4:f6"), u"192.168.1.99"_s}};
    QTest::newRow("a remembered console where the table has it now, then where it was")
        << table << moved << QStringList {u"10.8.0.7"_s, u"192.168.1.99"_s, u"192.168.1.23"_s, u"192.168.1.1"_s}
        << QStringList {u"10.8.0.7"_s, u"192.168.1.99"_s, u"192.168.1.23"_s};
    Discovery::Hints elsewhere;
    // Without a hardware address only the last address speaks for a console: .1 is asked ahead of
    // .23, yet is not likely, as the table shows hardware there that is not the maker's.
    elsewhere.known = {{HardwareAddress(), u"10.20.30.40"_s}, {HardwareAddress(), u"192.168.1.1"_s}};
    QTest::newRow("a last address off the LAN is never asked; one the table gives another owner is not a console")
        << table << elsewhere << QStringList {u"192.168.1.1"_s, u"192.168.1.23"_s, u"10.8.0.7"_s}
        << QStringList {u"192.168.1.23"_s};
    Discovery::Hints skipping = moved;
    // Skipping wins over being remembered and over the maker's block: both hosts leave the first
    // and the likely ones.
    skipping.skip = {u"10.8.0.7"_s, u"192.168.1.23"_s};
    QTest::newRow("the session's own address is left to it")
        << table << skipping << QStringList {u"192.168.1.99"_s, u"192.168.1.1"_s} << QStringList {u"192.168.1.99"_s};
    Discovery::Hints movedOnly = moved;
    movedOnly.movedOnly = true;
    QTest::newRow("moved only: nothing but the remembered console at its new address")
        << table << movedOnly << QStringList {u"10.8.0.7"_s} << QStringList {u"10.8.0.7"_s};
    Discovery::Hints notMoved;
    notMoved.known = {{mac("98:e8:fa:12:34:56"), u"192.168.1.23"_s}};
    // The table has the console at its saved address, so there is no move to follow and the plan
    // is empty.
    notMoved.movedOnly = true;
    QTest::newRow("moved only, where it was") << table << notMoved << QStringList() << QStringList();
}

void TestLanHosts::plans()
{
    QFETCH(QList<Neighbour>, neighbours);
    QFETCH(Discovery::Hints, hints);
    QFETCH(QStringList, first);
    QFETCH(QStringList, likely);

    const Discovery::Plan plan = Discovery::plan({u"192.168.1.5"_s}, neighbours, hints);
    QCOMPARE(plan.first, first);
    // Only the order of plan.first matters; the likely consoles are compared as a set, hence both
    // sides are sorted.
    QStringList likelyConsoles(plan.likelyConsoles.begin(), plan.likelyConsoles.end());
    likelyConsoles.sort();
    likely.sort();
    QCOMPARE(likelyConsoles, likely);
    // The rest of the /24, once each, never what comes first or what is skipped.
    if (hints.movedOnly) {
        // Nothing is swept here, so the count of 254 below would not hold.
        QVERIFY(plan.rest.isEmpty());
        return;
    }
    const auto onThe24 = [](const QStringList &hosts) {
        // The closing dot keeps 192.168.10.x and the like from being counted.
        return std::count_if(hosts.begin(), hosts.end(), [](const QString &h) { return h.startsWith(u"192.168.1."); });
    };
    // A /24 has 254 host addresses, .1 to .254. With .1 and .23 first and nothing skipped, 252
    // remain; hosts off the /24 do not count. The sum needs first and skip to share no host.
    QCOMPARE(plan.rest.size() + onThe24(plan.first) + onThe24(hints.skip), 254);
    for (const QString &host : plan.rest) {
        QVERIFY(!plan.first.contains(host));
        QVERIFY(!hints.skip.contains(host));
    }
    // Holds for the row that skips .23 too: skipping a host does not drop what the table says of
    // it.
    QCOMPARE(plan.hardware.value(u"192.168.1.23"_s), mac("98:e8:fa:12:34:56"));
}

QTEST_GUILESS_MAIN(TestLanHosts)
#include "tst_lanhosts.moc"
