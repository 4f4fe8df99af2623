#include "PhoneTestSupport.h"
#include "phone/PhoneListener.h"

#include <QNetworkInterface>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <memory>
#include <optional>
#include <vector>

using namespace tovrin;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// Plain client sockets: unlike a QTcpSocket, they never close by themselves when the other end
// goes, so the descriptors in use are exactly the ones the test decides.
using Clients = std::vector<std::unique_ptr<test::RawClient>>;

bool connectClients(Clients &clients, const QHostAddress &to, quint16 port, int count)
{
    for (int i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<test::RawClient>());
        if (!clients.back()->connectTo(to, port))
            return false;
    }
    return true;
}

QList<QTcpSocket *> acceptedSockets(const QSignalSpy &spy)
{
    QList<QTcpSocket *> sockets;
    for (const QList<QVariant> &arguments : spy)
        sockets << arguments.first().value<QTcpSocket *>();
    return sockets;
}

} // namespace

class TestPhoneListener : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void capHoldsTheRestInTheBacklog();
    void restsWhenOutOfDescriptors_data();
    void restsWhenOutOfDescriptors();
    void listenFailures_data();
    void listenFailures();
    void anyIsDualStack();
};

void TestPhoneListener::capHoldsTheRestInTheBacklog()
{
    PhoneListener listener(2, 1h);
    QCOMPARE(listener.listen(QHostAddress(QHostAddress::LocalHost), 0), PhoneListener::Listening::yes);
    QVERIFY(listener.isListening());
    QVERIFY(listener.port() != 0);
    QSignalSpy accepted(&listener, &PhoneListener::accepted);
    QSignalSpy closed(&listener, &PhoneListener::connectionClosed);
    Clients clients;
    QVERIFY(connectClients(clients, QHostAddress(QHostAddress::LocalHost), listener.port(), 3));

    QTRY_COMPARE(accepted.size(), 2);
    QCOMPARE(listener.open(), 2);
    QList<QTcpSocket *> sockets = acceptedSockets(accepted);
    QCOMPARE(sockets.first()->parent(), &listener);
    QCOMPARE(sockets.first()->state(), QAbstractSocket::ConnectedState);
    // A round trip on an accepted connection runs the event loop; the third stays in the backlog.
    QVERIFY(clients.front()->send("x"));
    QTRY_COMPARE(sockets.first()->bytesAvailable(), 1);
    QCOMPARE(accepted.size(), 2);

    // Released, the first no longer counts, though it stays open: the third comes in.
    listener.release(sockets.first());
    QTRY_COMPARE(accepted.size(), 3);
    QCOMPARE(listener.open(), 2);
    QCOMPARE(sockets.first()->state(), QAbstractSocket::ConnectedState);
    QCOMPARE(closed.size(), 0);

    // A counted one ends; a released one ending changes nothing.
    sockets = acceptedSockets(accepted);
    delete sockets[1];
    QCOMPARE(closed.size(), 1);
    QCOMPARE(listener.open(), 1);
    delete sockets[0];
    QCOMPARE(closed.size(), 1);
    QCOMPARE(listener.open(), 1);
}

void TestPhoneListener::restsWhenOutOfDescriptors_data()
{
    QTest::addColumn<QString>("how");
    // The rest ends at the retry time, or earlier when a descriptor frees.
    QTest::addRow("retry time") << u"retry"_s;
    QTest::addRow("one of its connections ends") << u"own"_s;
    QTest::addRow("resume() once another descriptor freed") << u"resume"_s;
}

void TestPhoneListener::restsWhenOutOfDescriptors()
{
    QFETCH(QString, how);
    PhoneListener listener(64, how == u"retry" ? 300ms : 1h);
    QCOMPARE(listener.listen(QHostAddress(QHostAddress::LocalHost), 0), PhoneListener::Listening::yes);
    QSignalSpy accepted(&listener, &PhoneListener::accepted);
    QSignalSpy starved(&listener, &PhoneListener::outOfDescriptors);
    Clients clients;
    QVERIFY(connectClients(clients, QHostAddress(QHostAddress::LocalHost), listener.port(), 16));
    // A descriptor of the test's own, to free later.
    auto spare = std::make_unique<QTcpServer>();
    QVERIFY(spare->listen(QHostAddress(QHostAddress::LocalHost)));

    const test::TightDescriptors tight(3);
    QVERIFY(tight.ok());
    QVERIFY(starved.wait(3000));
    QVERIFY(listener.starved());
    // Exactly as many as there was room for.
    const qsizetype acceptedBefore = accepted.size();
    QCOMPARE(acceptedBefore, 3);
    const qint64 calls = listener.acceptCalls();

    // The event loop turns (a round trip on an accepted connection) without a single accept.
    QTcpSocket *first = acceptedSockets(accepted).first();
    QVERIFY(clients.front()->send("x"));
    QTRY_COMPARE(first->bytesAvailable(), 1);
    QCOMPARE(listener.acceptCalls(), calls);
    QCOMPARE(starved.size(), 1);

    if (how == u"retry") {
        // Still out: one failing accept per rest, no busy loop.
        QVERIFY(starved.wait(3000));
        QCOMPARE(listener.acceptCalls(), calls + 1);
        QCOMPARE(accepted.size(), acceptedBefore);
        return;
    }
    if (how == u"own")
        delete first;
    else {
        spare.reset();
        QVERIFY(listener.starved());
        listener.resume();
    }
    // The freed descriptor takes the next client; then the table is full again.
    QTRY_COMPARE(accepted.size(), acceptedBefore + 1);
    QTRY_COMPARE(starved.size(), 2);
    QCOMPARE(listener.acceptCalls(), calls + 2);
}

void TestPhoneListener::listenFailures_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("cause");
    QTest::addColumn<PhoneListener::Listening>("listening");
    QTest::addColumn<QAbstractSocket::SocketError>("error");

    QTest::addRow("port in use") << u"127.0.0.1"_s << u"taken"_s << PhoneListener::Listening::failed
                                 << QAbstractSocket::AddressInUseError;
    // A documentation address, never on this machine.
    QTest::addRow("address not here") << u"192.0.2.1"_s << QString() << PhoneListener::Listening::failed
                                      << QAbstractSocket::SocketAddressNotAvailableError;
    QTest::addRow("no descriptor left") << u"127.0.0.1"_s << u"descriptors"_s << PhoneListener::Listening::notCreated
                                        << QAbstractSocket::SocketResourceError;
}

void TestPhoneListener::listenFailures()
{
    QFETCH(QString, address);
    QFETCH(QString, cause);
    QFETCH(PhoneListener::Listening, listening);
    QFETCH(QAbstractSocket::SocketError, error);

    QTcpServer other;
    QVERIFY(other.listen(QHostAddress(QHostAddress::LocalHost)));
    const quint16 port = cause == u"taken" ? other.serverPort() : 0;
    PhoneListener listener(4, 1h);
    std::optional<test::TightDescriptors> tight;
    if (cause == u"descriptors") {
        tight.emplace(0);
        QVERIFY(tight->ok());
    }
    QCOMPARE(listener.listen(QHostAddress(address), port), listening);
    tight.reset();
    QCOMPARE(listener.error(), error);
    QVERIFY(!listener.errorString().isEmpty());
    QVERIFY(!listener.isListening());
    QCOMPARE(listener.port(), quint16(0));
}

void TestPhoneListener::anyIsDualStack()
{
    // Listening on every interface is safe only where there is nothing but loopback, as in
    // scripts/in-netns.sh.
    const QList<QNetworkInterface> interfaces = QNetworkInterface::allInterfaces();
    for (const QNetworkInterface &interface : interfaces) {
        if (interface.flags().testFlag(QNetworkInterface::IsUp) && interface.type() != QNetworkInterface::Loopback)
            QSKIP("listens on every interface: run in a namespace with loopback only (scripts/in-netns.sh)");
    }
    QTcpServer probe;
    if (!probe.listen(QHostAddress(QHostAddress::LocalHostIPv6)))
        QSKIP("no IPv6 loopback here");

    PhoneListener listener(4, 1h);
    QCOMPARE(listener.listen(QHostAddress(QHostAddress::Any), 0), PhoneListener::Listening::yes);
    QSignalSpy accepted(&listener, &PhoneListener::accepted);
    Clients clients;
    QVERIFY(connectClients(clients, QHostAddress(QHostAddress::LocalHost), listener.port(), 1));
    QVERIFY(connectClients(clients, QHostAddress(QHostAddress::LocalHostIPv6), listener.port(), 1));
    QTRY_COMPARE(accepted.size(), 2);
    const QList<QTcpSocket *> sockets = acceptedSockets(accepted);
    // One IPv6 socket for both: IPv4 peers come as IPv4-mapped addresses.
    QCOMPARE(sockets[0]->peerAddress(), QHostAddress(u"::ffff:127.0.0.1"_s));
    QCOMPARE(sockets[0]->peerPort(), clients[0]->localPort());
    QCOMPARE(sockets[1]->peerPort(), clients[1]->localPort());
    QCOMPARE(sockets[1]->peerAddress(), QHostAddress(QHostAddress::LocalHostIPv6));
}

QTEST_GUILESS_MAIN(TestPhoneListener)
#include "tst_phonelistener.moc"
