#include "phone/PhoneOrigin.h"

#include <QHostAddress>
#include <QTest>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

constexpr quint16 httpPort = 8787;

// As the server builds them: host name and DNS-SD name, each also with ".local"; an empty one
// stands for a publisher that has no name yet.
const QStringList ownNames {u"tovrin-pc"_s, u"tovrin-pc.local"_s, u"Living-Room"_s, u"Living-Room.local"_s, QString()};

} // namespace

class TestPhoneOrigin : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void accepts_data();
    void accepts();
    void acceptsHost_data();
    void acceptsHost();
    void plain_data();
    void plain();
};

void TestPhoneOrigin::accepts_data()
{
    QTest::addColumn<QString>("origin");
    // The address the connection arrived at, as the socket reports it.
    QTest::addColumn<QString>("local");
    QTest::addColumn<bool>("accepted");

    QTest::addRow("none: not a browser") << QString() << u"192.168.1.20"_s << true;
    QTest::addRow("the address it arrived at") << u"http://192.168.1.20:8787"_s << u"192.168.1.20"_s << true;
    QTest::addRow("arrived on a dual-stack listener")
        << u"http://192.168.1.20:8787"_s << u"::ffff:192.168.1.20"_s << true;
    QTest::addRow("IPv6") << u"http://[fd00::20]:8787"_s << u"fd00::20"_s << true;
    QTest::addRow("IPv6, another of ours") << u"http://[fd00::21]:8787"_s << u"fd00::20"_s << false;
    QTest::addRow("another address of ours") << u"http://10.0.0.2:8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("IPv4 as IPv4-mapped IPv6") << u"http://[::ffff:192.168.1.20]:8787"_s << u"192.168.1.20"_s << true;
    QTest::addRow("localhost on loopback") << u"http://localhost:8787"_s << u"127.0.0.1"_s << true;
    QTest::addRow("localhost on IPv6 loopback") << u"http://localhost:8787"_s << u"::1"_s << true;
    QTest::addRow("localhost from the LAN") << u"http://localhost:8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("LOCALHOST") << u"http://LOCALHOST:8787"_s << u"127.0.0.1"_s << true;
    QTest::addRow("host name") << u"http://tovrin-pc:8787"_s << u"192.168.1.20"_s << true;
    QTest::addRow("host name in another case") << u"http://TOVRIN-PC.Local:8787"_s << u"192.168.1.20"_s << true;
    QTest::addRow("DNS-SD name") << u"http://living-room.local:8787"_s << u"192.168.1.20"_s << true;
    QTest::addRow("our name inside another") << u"http://tovrin-pc.evil.example:8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("ending in our name") << u"http://xtovrin-pc:8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("our name with a trailing dot") << u"http://tovrin-pc.local.:8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("a stranger's name") << u"http://tovrin.example:8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("empty host") << u"http://:8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("another port") << u"http://192.168.1.20:8788"_s << u"192.168.1.20"_s << false;
    QTest::addRow("default port") << u"http://192.168.1.20"_s << u"192.168.1.20"_s << false;
    QTest::addRow("https") << u"https://192.168.1.20:8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("user info") << u"http://me@192.168.1.20:8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("opaque") << u"null"_s << u"192.168.1.20"_s << false;
    QTest::addRow("not a URL") << u"http://192.168.1.20:87x87"_s << u"192.168.1.20"_s << false;
    QTest::addRow("file") << u"file://"_s << u"127.0.0.1"_s << false;
}

void TestPhoneOrigin::accepts()
{
    QFETCH(QString, origin);
    QFETCH(QString, local);
    QFETCH(bool, accepted);
    QCOMPARE(PhoneOrigin::accepts(origin, QHostAddress(local), httpPort, ownNames), accepted);
}

void TestPhoneOrigin::acceptsHost_data()
{
    QTest::addColumn<QString>("host");
    // The address the connection arrived at, as the socket reports it.
    QTest::addColumn<QString>("local");
    QTest::addColumn<bool>("accepted");

    QTest::addRow("the address it arrived at") << u"192.168.1.20:8787"_s << u"192.168.1.20"_s << true;
    QTest::addRow("arrived on a dual-stack listener") << u"192.168.1.20:8787"_s << u"::ffff:192.168.1.20"_s << true;
    QTest::addRow("IPv6") << u"[fd00::20]:8787"_s << u"fd00::20"_s << true;
    QTest::addRow("another address of ours") << u"10.0.0.2:8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("localhost on loopback") << u"localhost:8787"_s << u"127.0.0.1"_s << true;
    QTest::addRow("localhost from the LAN") << u"localhost:8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("host name in another case") << u"TOVRIN-PC.Local:8787"_s << u"192.168.1.20"_s << true;
    QTest::addRow("DNS-SD name") << u"living-room.local:8787"_s << u"192.168.1.20"_s << true;
    // DNS rebinding: a site whose name now leads here.
    QTest::addRow("a stranger's name") << u"evil.example:8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("our name inside another") << u"tovrin-pc.evil.example:8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("our name with a trailing dot") << u"tovrin-pc.local.:8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("no port") << u"192.168.1.20"_s << u"192.168.1.20"_s << false;
    QTest::addRow("another port") << u"192.168.1.20:8788"_s << u"192.168.1.20"_s << false;
    QTest::addRow("empty port") << u"192.168.1.20:"_s << u"192.168.1.20"_s << false;
    QTest::addRow("port not a number") << u"192.168.1.20:87x87"_s << u"192.168.1.20"_s << false;
    QTest::addRow("empty") << QString() << u"127.0.0.1"_s << false;
    QTest::addRow("only a port") << u":8787"_s << u"127.0.0.1"_s << false;
    QTest::addRow("user info") << u"evil.example@192.168.1.20:8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("a path") << u"192.168.1.20:8787/x"_s << u"192.168.1.20"_s << false;
    QTest::addRow("a query") << u"192.168.1.20:8787?x"_s << u"192.168.1.20"_s << false;
    QTest::addRow("a fragment") << u"192.168.1.20:8787#x"_s << u"192.168.1.20"_s << false;
    QTest::addRow("a backslash") << u"evil.example\\192.168.1.20:8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("a space inside") << u"192.168.1.20 :8787"_s << u"192.168.1.20"_s << false;
    QTest::addRow("a scheme") << u"http://192.168.1.20:8787"_s << u"192.168.1.20"_s << false;
}

void TestPhoneOrigin::acceptsHost()
{
    QFETCH(QString, host);
    QFETCH(QString, local);
    QFETCH(bool, accepted);
    QCOMPARE(PhoneOrigin::acceptsHost(host, QHostAddress(local), httpPort, ownNames), accepted);
}

void TestPhoneOrigin::plain_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("expected");
    QTest::addRow("IPv4") << u"192.168.1.20"_s << u"192.168.1.20"_s;
    QTest::addRow("IPv4-mapped") << u"::ffff:192.168.1.20"_s << u"192.168.1.20"_s;
    QTest::addRow("IPv6") << u"fd00::20"_s << u"fd00::20"_s;
    QTest::addRow("IPv6 loopback") << u"::1"_s << u"::1"_s;
}

void TestPhoneOrigin::plain()
{
    QFETCH(QString, address);
    QFETCH(QString, expected);
    const QHostAddress result = PhoneOrigin::plain(QHostAddress(address));
    QCOMPARE(result, QHostAddress(expected));
    QCOMPARE(result.protocol(), QHostAddress(expected).protocol());
}

QTEST_APPLESS_MAIN(TestPhoneOrigin)
#include "tst_phoneorigin.moc"
