/*
 * Checks over loopback how a TcpConnection works through the addresses its resolver returns. Each
 * data row builds a list of refusing addresses, optionally followed by one where a QTcpServer
 * listens, and an injected resolve function hands that list over, so no real name lookup decides
 * the result. The reported states are collected in order and compared as a whole once the
 * connection is ready or has failed.
 */
#include "console/TcpConnection.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netdb.h>
#include <netinet/in.h>

using namespace tovrin;
using State = TcpConnection::State;

namespace {

QByteArray loopback(quint16 port, bool v6 = false)
{
    if (v6) {
        sockaddr_in6 address {};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        return QByteArray(reinterpret_cast<const char *>(&address), sizeof address);
    }
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The array copies the raw bytes, so the result outlives the local struct.
    return QByteArray(reinterpret_cast<const char *>(&address), sizeof address);
}

// A port nobody listens on: connects to it are refused at once.
quint16 closedPort()
{
    // Listening makes the system pick a free port; destroying the server on return closes it
    // again.
    QTcpServer server;
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

} // namespace

// A host name stands for several addresses; each is tried in turn.
class TestTcpConnection : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void triesEveryAddress_data();
    void triesEveryAddress();
};

void TestTcpConnection::triesEveryAddress_data()
{
    QTest::addColumn<int>("refusedFirst");
    QTest::addColumn<bool>("firstIsV6");
    QTest::addColumn<bool>("listening");
    QTest::addRow("the first answers") << 0 << false << true;
    QTest::addRow("IPv6 refused, then IPv4") << 1 << true << true;
    QTest::addRow("two refused, then one that answers") << 2 << false << true;
    QTest::addRow("all refused: the last failure") << 2 << false << false;
}

void TestTcpConnection::triesEveryAddress()
{
    QFETCH(int, refusedFirst);
    QFETCH(bool, firstIsV6);
    QFETCH(bool, listening);
    QTcpServer console;
    // Listening before closedPort() is called keeps this port taken, so no refusing address can
    // get the console's own port.
    QVERIFY(console.listen(QHostAddress::LocalHost));
    QList<QByteArray> addresses;
    for (int i = 0; i < refusedFirst; ++i)
        addresses << loopback(closedPort(), firstIsV6 && i == 0);
    if (listening)
        addresses << loopback(console.serverPort());

    QByteArray askedFor;
    TcpConnection::Options options;
    options.resolve = [&askedFor, addresses](const QByteArray &name, quint16) {
        askedFor = name;
        return TcpConnection::Resolved {addresses, std::nullopt};
    };
    TcpConnection connection(QStringLiteral("console.example"), 6000, options);
    QList<State> states;
    ConnectionError failure;
    connect(&connection, &TcpConnection::stateChanged, this, [&](State state, const ConnectionError *error) {
        states << state;
        if (error)
            failure = *error;
    });
    connection.start();
    // Either end state stops the wait, so a wrong outcome shows in the comparison below rather
    // than as a timeout.
    QTRY_VERIFY(states.contains(State::ready) || states.contains(State::failed));
    QCOMPARE(askedFor, QByteArray("console.example"));
    if (listening) {
        // The match is exact: a refused address before the good one must not surface as a failure
        // or a second preparing.
        QCOMPARE(states, (QList {State::preparing, State::ready}));
        QTRY_VERIFY(console.hasPendingConnections());
    } else {
        QCOMPARE(states, (QList {State::preparing, State::failed}));
        QVERIFY(failure.isPosix(ECONNREFUSED));
    }
}

QTEST_GUILESS_MAIN(TestTcpConnection)
#include "tst_tcpconnection.moc"
