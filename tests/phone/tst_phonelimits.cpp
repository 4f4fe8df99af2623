#include "PhoneTestSupport.h"
#include "RecordingOutput.h"
#include "WebSocketFrames.h"
#include "model/PadState.h"
#include "phone/MessageBudget.h"
#include "phone/PhoneListener.h"
#include "phone/PhoneServer.h"

#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

using namespace tovrin;
using test::clientFrame;
using test::PhoneLogLines;
using test::RawClient;
using test::TightDescriptors;
using test::upgradeRequest;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

qint64 residentKiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    }
    return 0;
}

} // namespace

// What one hostile client on the LAN can do to the phone server, tried over real sockets.
class TestPhoneLimits : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void messageBudget_data();
    void messageBudget();
    void pendingHandshakeIsClosed_data();
    void pendingHandshakeIsClosed();
    void connectionCapsPauseAccepting_data();
    void connectionCapsPauseAccepting();
    void requestWaitingAtTheCapIsAnswered();
    void phonesPastTheCapAreTurnedAway();
    void pingFloodIsDropped();
    void messageFloodLeavesOtherPhonesPlaying();
    void outOfDescriptorsPausesAccepting_data();
    void outOfDescriptorsPausesAccepting();

private:
    PhoneServer &startServer(PhoneServer::Options options = {});
    std::unique_ptr<QWebSocket> openPhone();
    bool httpServed();

    std::unique_ptr<test::RecordingOutput> m_output;
    std::unique_ptr<PadState> m_pad;
    std::unique_ptr<PhoneServer> m_server;
};

void TestPhoneLimits::init()
{
    m_output = std::make_unique<test::RecordingOutput>();
    m_pad = std::make_unique<PadState>(*m_output);
}

void TestPhoneLimits::cleanup()
{
    m_server.reset();
    m_pad.reset();
    m_output.reset();
}

PhoneServer &TestPhoneLimits::startServer(PhoneServer::Options options)
{
    options.address = QHostAddress(QHostAddress::LocalHost);
    options.httpPort = 0;
    options.webSocketPort = 0;
    m_server = std::make_unique<PhoneServer>(*m_pad, nullptr, std::move(options));
    m_server->start();
    return *m_server;
}

std::unique_ptr<QWebSocket> TestPhoneLimits::openPhone()
{
    auto phone = std::make_unique<QWebSocket>();
    QSignalSpy connected(phone.get(), &QWebSocket::connected);
    phone->open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(m_server->webSocketPort())));
    if (!connected.wait(3000) && connected.isEmpty())
        return nullptr;
    return phone;
}

// A page request answered, running the event loop meanwhile.
bool TestPhoneLimits::httpServed()
{
    RawClient client;
    return client.connectTo(m_server->httpPort()) && client.send("GET / HTTP/1.1\r\n\r\n")
        && QTest::qWaitFor([&] { return !client.poll() || client.received.startsWith("HTTP/1.1 200"); }, 3000)
        && client.received.startsWith("HTTP/1.1 200");
}

void TestPhoneLimits::messageBudget_data()
{
    QTest::addColumn<int>("rate");
    QTest::addColumn<int>("burst");
    // Message times in ms, and which were allowed.
    QTest::addColumn<QList<int>>("times");
    QTest::addColumn<QList<bool>>("allowed");

    QTest::addRow("burst, then empty") << 10 << 3 << QList {0, 0, 0, 0} << QList {true, true, true, false};
    QTest::addRow("refills at the rate") << 10 << 1 << QList {0, 50, 100, 150, 200}
                                         << QList {true, false, true, false, true};
    QTest::addRow("never past the burst")
        << 10 << 2 << QList {0, 10000, 10000, 10000} << QList {true, true, true, false};
    QTest::addRow("a clock going back") << 10 << 1 << QList {1000, 0, 1100} << QList {true, false, true};
}

void TestPhoneLimits::messageBudget()
{
    QFETCH(int, rate);
    QFETCH(int, burst);
    QFETCH(QList<int>, times);
    QFETCH(QList<bool>, allowed);
    MessageBudget budget(rate, burst, 0);
    QList<bool> got;
    for (int ms : times)
        got << budget.take(qint64(ms) * 1'000'000);
    QCOMPARE(got, allowed);

    MessageBudget empty(rate, 1, 0);
    QVERIFY(empty.take(0));
    // The wait is exactly one message's worth at the rate, and then it passes.
    const qint64 wait = empty.wait(0);
    QCOMPARE(wait, 1'000'000'000 / rate);
    QVERIFY(!empty.take(wait - 1));
    QVERIFY(empty.take(wait));
}

void TestPhoneLimits::pendingHandshakeIsClosed_data()
{
    QTest::addColumn<QByteArrayList>("parts");
    QTest::addColumn<int>("gapMs");
    QTest::addColumn<int>("timeoutMs");

    QTest::addRow("silent") << QByteArrayList {} << 0 << 400;
    QTest::addRow("one line, then nothing") << QByteArrayList {"GET / HTTP/1.1\r\n"} << 0 << 400;
    QByteArrayList trickle;
    for (char c : "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nX-Slow: 1234567890\r\n")
        trickle << QByteArray(1, c);
    QTest::addRow("a byte at a time") << trickle << 40 << 400;
    // Headers past the cap close at once, long before the time limit.
    QTest::addRow("head too large") << QByteArrayList {"GET / HTTP/1.1\r\n",
        QByteArray("X-Pad: ") + QByteArray(PhoneServer::maxHandshakeSize, 'a') + "\r\n"}
                                    << 0 << 30000;
}

void TestPhoneLimits::pendingHandshakeIsClosed()
{
    QFETCH(QByteArrayList, parts);
    QFETCH(int, gapMs);
    QFETCH(int, timeoutMs);
    PhoneServer::Options options;
    options.requestTimeout = std::chrono::milliseconds(timeoutMs);
    PhoneServer &server = startServer(options);

    RawClient client;
    QElapsedTimer clock;
    clock.start();
    QVERIFY(client.connectTo(server.webSocketPort()));
    for (const QByteArray &part : parts) {
        if (!client.send(part) || !client.poll())
            break;
        QTest::qWait(gapMs);
    }
    QVERIFY2(QTest::qWaitFor([&] { return !client.poll(); }, 5000), "the handshake is still open");
    // Closed within its limit from the accept, whatever arrived meanwhile.
    QVERIFY2(clock.elapsed() < qMin(timeoutMs, 2000) + 1000, qPrintable(u"closed after %1 ms"_s.arg(clock.elapsed())));
    QVERIFY(!client.received.startsWith("HTTP/1.1 101"));
    // A phone that does it right still connects.
    QVERIFY(openPhone());
}

void TestPhoneLimits::connectionCapsPauseAccepting_data()
{
    QTest::addColumn<bool>("http");
    QTest::addRow("HTTP connections") << true;
    QTest::addRow("pending handshakes") << false;
}

void TestPhoneLimits::connectionCapsPauseAccepting()
{
    QFETCH(bool, http);
    PhoneServer::Options options;
    options.maxHttpConnections = 4;
    options.maxHandshakes = 4;
    options.requestTimeout = 700ms;
    PhoneServer &server = startServer(options);
    const quint16 port = http ? server.httpPort() : server.webSocketPort();

    // Silent clients fill the listener up to its cap; the kernel still completes their connects.
    std::vector<std::unique_ptr<RawClient>> silent;
    for (int i = 0; i < 6; ++i) {
        silent.push_back(std::make_unique<RawClient>());
        QVERIFY(silent.back()->connectTo(port));
    }
    RawClient honest;
    QVERIFY(honest.connectTo(port));
    QVERIFY(honest.send(http ? "GET / HTTP/1.1\r\n\r\n"_ba : upgradeRequest(port)));
    const QByteArray answer = http ? "HTTP/1.1 200"_ba : "HTTP/1.1 101"_ba;

    QElapsedTimer clock;
    clock.start();
    qint64 firstSilentClosed = -1;
    const bool answered = QTest::qWaitFor(
        [&] {
            for (const auto &client : silent) {
                if (firstSilentClosed < 0 && !client->poll())
                    firstSilentClosed = clock.elapsed();
            }
            honest.poll();
            return honest.received.startsWith(answer);
        },
        5000);
    QVERIFY2(answered, "the honest client was never served");
    // It waited for the silent ones at the cap to time out: the cap held.
    QVERIFY(firstSilentClosed >= 0);
    QVERIFY2(clock.elapsed() >= firstSilentClosed,
        qPrintable(
            u"served at %1 ms, first silent client closed at %2 ms"_s.arg(clock.elapsed()).arg(firstSilentClosed)));
    QVERIFY(clock.elapsed() >= 500);
}

void TestPhoneLimits::requestWaitingAtTheCapIsAnswered()
{
    PhoneServer::Options options;
    options.maxHttpConnections = 2;
    options.requestTimeout = 1500ms;
    PhoneServer &server = startServer(options);

    // Two silent clients fill the gate until their time is up; a whole request waits behind them.
    RawClient silent[2];
    for (RawClient &client : silent)
        QVERIFY(client.connectTo(server.httpPort()));
    RawClient asking;
    QVERIFY(asking.connectTo(server.httpPort()));
    QVERIFY(asking.send("GET / HTTP/1.1\r\n\r\n"));

    bool answeredEarly = false;
    QVERIFY2(QTest::qWaitFor(
                 [&] {
                     answeredEarly = answeredEarly || !asking.received.isEmpty();
                     asking.poll();
                     return !silent[0].poll();
                 },
                 5000),
        "the silent client is never closed");
    QVERIFY2(!answeredEarly, "answered past the cap");
    // A place is free: the request that waited is answered at once, not closed unanswered.
    QVERIFY2(QTest::qWaitFor([&] { return !asking.poll(); }, 5000), "the request is never closed");
    QVERIFY2(asking.received.startsWith("HTTP/1.1 200 OK\r\n"), asking.received.left(64).constData());
}

void TestPhoneLimits::phonesPastTheCapAreTurnedAway()
{
    PhoneServer::Options options;
    options.maxPhones = 3;
    PhoneServer &server = startServer(options);
    std::vector<std::unique_ptr<QWebSocket>> phones;
    for (int i = 0; i < 3; ++i) {
        phones.push_back(openPhone());
        QVERIFY(phones.back());
    }
    QTRY_COMPARE(server.phones(), 3);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"refused a phone from .*3 phones are connected"_s));
    auto extra = openPhone();
    QVERIFY(extra);
    QTRY_COMPARE(extra->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(extra->closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
    QCOMPARE(server.phones(), 3);
    // The ones already here still play.
    phones.front()->sendTextMessage(uR"({"t":"d","b":"A"})"_s);
    QTRY_COMPARE(m_output->lines, QByteArrayList {"press A"});

    // A place that frees is taken again.
    phones.pop_back();
    QTRY_COMPARE(server.phones(), 2);
    auto late = openPhone();
    QVERIFY(late);
    QTRY_COMPARE(server.phones(), 3);
}

void TestPhoneLimits::pingFloodIsDropped()
{
    PhoneServer &server = startServer();
    RawClient flooder;
    QVERIFY(flooder.upgrade(server.webSocketPort()));
    QTRY_COMPARE(server.phones(), 1);
    auto honest = openPhone();
    QVERIFY(honest);
    QTRY_COMPARE(server.phones(), 2);

    const qint64 before = residentKiB();
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"dropped a phone that left more than .* bytes unread"_s));
    // Pings as fast as the socket takes them; their pongs are never read.
    flooder.flood({clientFrame(0x9, {})}, 20'000'000, 20s);
    QVERIFY2(QTest::qWaitFor([&] { return server.phones() == 1; }, 15000), "the flooding phone is never dropped");
    const qint64 grown = residentKiB() - before;
    flooder.stopFlood();
    QVERIFY2(grown < 48 * 1024, qPrintable(u"resident memory grew by %1 KiB"_s.arg(grown)));
    honest->sendTextMessage(uR"({"t":"d","b":"B"})"_s);
    QTRY_COMPARE(m_output->lines, QByteArrayList {"press B"});
}

void TestPhoneLimits::messageFloodLeavesOtherPhonesPlaying()
{
    PhoneServer &server = startServer();
    RawClient flooder;
    QVERIFY(flooder.upgrade(server.webSocketPort()));
    auto honest = openPhone();
    QVERIFY(honest);
    QTRY_COMPARE(server.phones(), 2);

    // Presses, releases and stick moves as fast as it can; the last stick move leaves x at 0.25.
    QByteArrayList frames;
    for (int i = 0; i < 40; ++i) {
        frames << clientFrame(0x1, R"({"t":"d","b":"A"})") << clientFrame(0x1, R"({"t":"u","b":"A"})");
        const QByteArray x = QByteArray::number(i == 39 ? 0.25 : (i % 10) / 10.0);
        frames << clientFrame(0x1, R"({"t":"s","side":"LEFT","x":)" + x + R"(,"y":0})");
    }
    QElapsedTimer clock;
    clock.start();
    flooder.flood(frames, int(frames.size()) * 3000, 3s);
    QTest::qWait(300);

    // The honest phone is heard within milliseconds, not after the flood.
    QList<qint64> delays;
    for (int i = 0; i < 5; ++i) {
        const QByteArray line = i % 2 ? "release B" : "press B";
        QElapsedTimer sent;
        sent.start();
        honest->sendTextMessage(i % 2 ? uR"({"t":"u","b":"B"})"_s : uR"({"t":"d","b":"B"})"_s);
        QVERIFY(QTest::qWaitFor([&] { return m_output->lines.contains(line); }, 3000));
        delays << sent.elapsed();
        m_output->lines.removeAll(line);
        QTest::qWait(50);
    }
    std::sort(delays.begin(), delays.end());
    // Without the budget and the bounded reads the median was most of a second in a release build.
    // Sanitizers make every flooded message many times dearer.
    QVERIFY2(delays[2] < (sanitized ? 750 : 100), qPrintable(u"median delay %1 ms"_s.arg(delays[2])));

    QTRY_VERIFY_WITH_TIMEOUT(!flooder.flooding(), 10000);
    const qint64 elapsedMs = clock.elapsed();
    const int sent = flooder.sent;
    // What the flood left in the socket is read and held-back moves go out; when the flood got
    // through its last cycle, the stick ends on the newest value it sent.
    if (sent % frames.size() == 0)
        QTRY_COMPARE_WITH_TIMEOUT(m_pad->stick(StickSide::left).x, 0.25, 10000);
    QTest::qWait(300);
    // Nothing stuck.
    QVERIFY(!m_pad->pressed().contains(PadButton::a));
    const qsizetype fromFlood = m_output->lines.size();
    const PhoneServer::Options limits;
    // One line per message the budget lets through, plus the releases of the presses it let
    // through, over the flood and the drain after it.
    const qint64 spanMs = clock.elapsed();
    const qsizetype bound = 2 * (limits.messageBurst + qsizetype(limits.messageRate * spanMs / 1000));
    QVERIFY2(fromFlood <= bound,
        qPrintable(
            u"%1 lines from %2 messages in %3 ms (bound %4)"_s.arg(fromFlood).arg(sent).arg(elapsedMs).arg(bound)));
    QVERIFY2(sent > bound, "the flood was too small to tell");
}

void TestPhoneLimits::outOfDescriptorsPausesAccepting_data()
{
    QTest::addColumn<bool>("http");
    QTest::addRow("HTTP port") << true;
    // Where a phone came in already: Qt's own listener kept retrying there in a busy loop.
    QTest::addRow("WebSocket port") << false;
}

void TestPhoneLimits::outOfDescriptorsPausesAccepting()
{
    QFETCH(bool, http);
    PhoneServer::Options options;
    // Only a connection that ends may start accepting again here.
    options.acceptRetry = 1h;
    options.requestTimeout = 60s;
    PhoneServer &server = startServer(options);
    auto phone = openPhone();
    QVERIFY(phone);
    QTRY_COMPARE(server.phones(), 1);
    const quint16 port = http ? server.httpPort() : server.webSocketPort();

    // Clients connect first (the kernel queues them); then the descriptor table gets tight, so the
    // server runs out while accepting them.
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 24; ++i) {
        clients.push_back(std::make_unique<RawClient>());
        QVERIFY(clients.back()->connectTo(port));
    }
    PhoneLogLines log;
    std::optional<TightDescriptors> tight(6);
    QVERIFY(tight->ok());

    const QString starved = u"no file descriptor left: not accepting connections until one frees"_s;
    QTRY_COMPARE(log.count(starved), 1);
    auto *listener = server.findChild<PhoneListener *>(http ? u"tovrinHttpListener"_s : u"tovrinWebSocketListener"_s);
    QVERIFY(listener);
    const qint64 calls = listener->acceptCalls();
    // The phone already here still plays, and while the loop turns for it, not one accept is
    // tried: no busy loop on a failing accept.
    for (const char *button : {"X", "Y", "B"}) {
        phone->sendTextMessage(uR"({"t":"d","b":"%1"})"_s.arg(QLatin1StringView(button)));
        QTRY_VERIFY(m_output->lines.contains("press "_ba + button));
    }
    QCOMPARE(listener->acceptCalls(), calls);
    QCOMPARE(log.count(starved), 1);

    // A connection of ours ends (the first client, accepted first): accepting starts again at
    // once, an hour before the retry.
    QSignalSpy accepted(listener, &PhoneListener::accepted);
    clients.erase(clients.begin());
    QVERIFY(accepted.wait(5000));

    // Descriptors free as clients go; every waiting client is served.
    clients.clear();
    tight.reset();
    if (http) {
        QVERIFY(httpServed());
        QCOMPARE(server.phones(), 1);
    } else {
        const auto another = openPhone();
        QVERIFY(another);
        QTRY_COMPARE(server.phones(), 2);
    }
}

QTEST_MAIN(TestPhoneLimits)
#include "tst_phonelimits.moc"
