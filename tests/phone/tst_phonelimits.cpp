#include "PhoneTestSupport.h"
#include "RecordingOutput.h"
#include "WebSocketFrames.h"
#include "model/PadState.h"
#include "phone/LogThrottle.h"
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

// Closed by the server with 1008 (policy violation), running the event loop meanwhile.
bool closedByPolicy(const QWebSocket &socket)
{
    return QTest::qWaitFor([&] { return socket.state() == QAbstractSocket::UnconnectedState; }, 5000)
        && socket.closeCode() == QWebSocketProtocol::CloseCodePolicyViolated;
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
    void logThrottle_data();
    void logThrottle();
    void pendingHandshakeIsClosed_data();
    void pendingHandshakeIsClosed();
    void connectionCapsPauseAccepting_data();
    void connectionCapsPauseAccepting();
    void requestWaitingAtTheCapIsAnswered();
    void phonesPastTheCapAreTurnedAway();
    void onePeerAddressTakesItsShareOnly();
    void idlePhoneGivesWay_data();
    void idlePhoneGivesWay();
    void idlePhoneGivesWayOnlyOnceIdle();
    void refusalStormLogsBoundedLines_data();
    void refusalStormLogsBoundedLines();
    void pingFloodIsDropped();
    void resetDropsHeldBackMoves();
    void pressesPastTheBudgetWait();
    void messageFloodLeavesOtherPhonesPlaying();
    void outOfDescriptorsPausesAccepting_data();
    void outOfDescriptorsPausesAccepting();

private:
    PhoneServer &startServer(PhoneServer::Options options = {});
    std::unique_ptr<QWebSocket> openPhoneOnATightBudget();
    std::unique_ptr<QWebSocket> openPhone(const QString &origin = {});
    // Phones opened one after the other, until the server counts them all.
    bool openPhones(std::vector<std::unique_ptr<QWebSocket>> &phones, int count);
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

std::unique_ptr<QWebSocket> TestPhoneLimits::openPhone(const QString &origin)
{
    auto phone = std::make_unique<QWebSocket>(origin);
    QSignalSpy connected(phone.get(), &QWebSocket::connected);
    phone->open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(m_server->webSocketPort())));
    if (!connected.wait(3000) && connected.isEmpty())
        return nullptr;
    return phone;
}

bool TestPhoneLimits::openPhones(std::vector<std::unique_ptr<QWebSocket>> &phones, int count)
{
    for (int i = 0; i < count; ++i) {
        phones.push_back(openPhone());
        if (!phones.back())
            return false;
    }
    return QTest::qWaitFor([&] { return m_server->phones() == int(phones.size()); }, 5000);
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

void TestPhoneLimits::logThrottle_data()
{
    // Each step is "take", "report" or "reportAt" at a time in ms, on a period of 100 ms.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<int>>("times");
    // take: -1 held back, else the count held back before it; report: the count, 0 for none;
    // reportAt: the time in ms, -1 for none.
    QTest::addColumn<QList<int>>("results");

    QTest::addRow("the first of a period passes")
        << QStringList {u"take"_s, u"take"_s, u"take"_s, u"take"_s} << QList {0, 10, 99, 100} << QList {0, -1, -1, 2};
    QTest::addRow("quiet: every line passes")
        << QStringList {u"take"_s, u"take"_s, u"take"_s, u"report"_s, u"reportAt"_s} << QList {0, 100, 250, 400, 400}
        << QList {0, 0, 0, 0, -1};
    QTest::addRow("held lines are reported once their period is over") << QStringList {u"take"_s, u"reportAt"_s,
        u"take"_s, u"take"_s, u"reportAt"_s, u"report"_s, u"report"_s,
        u"reportAt"_s} << QList {20, 20, 30, 40, 40, 119, 120, 120} << QList {0, -1, -1, -1, 120, 0, 2, -1};
    // A report is a line: a storm that goes on gets one line a period, not two.
    QTest::addRow("a report starts a period")
        << QStringList {u"take"_s, u"take"_s, u"report"_s, u"take"_s, u"reportAt"_s, u"take"_s, u"report"_s}
        << QList {0, 50, 100, 150, 150, 199, 200} << QList {0, -1, 1, -1, 200, -1, 2};
    QTest::addRow("a line after the period carries the count") << QStringList {u"take"_s, u"take"_s, u"take"_s,
        u"reportAt"_s} << QList {0, 1, 500, 500} << QList {0, -1, 1, -1};
}

void TestPhoneLimits::logThrottle()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<int>, times);
    QFETCH(QList<int>, results);
    QCOMPARE(times.size(), steps.size());
    constexpr qint64 ms = 1'000'000;
    LogThrottle throttle(100 * ms);
    QList<int> got;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const qint64 now = times[i] * ms;
        if (steps[i] == u"take") {
            got << int(throttle.take(now).value_or(-1));
        } else if (steps[i] == u"report") {
            got << int(throttle.report(now));
        } else {
            const std::optional<qint64> at = throttle.reportAt();
            got << (at ? int(*at / ms) : -1);
        }
    }
    QCOMPARE(got, results);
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
    // All from loopback, none of them ever idle long enough to give way.
    options.maxPhonesPerAddress = 4;
    options.idleBeforeEviction = 1h;
    PhoneServer &server = startServer(options);
    std::vector<std::unique_ptr<QWebSocket>> phones;
    QVERIFY(openPhones(phones, 3));
    QCOMPARE(server.phones(), 3);

    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(u"refused a phone from .*3 phones are connected"_s));
    auto extra = openPhone();
    QVERIFY(extra);
    QVERIFY(closedByPolicy(*extra));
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

void TestPhoneLimits::onePeerAddressTakesItsShareOnly()
{
    PhoneServer::Options options;
    options.maxPhones = 8;
    options.maxPhonesPerAddress = 2;
    PhoneServer &server = startServer(options);
    std::vector<std::unique_ptr<QWebSocket>> phones;
    QVERIFY(openPhones(phones, 2));

    PhoneLogLines log;
    auto third = openPhone();
    QVERIFY(third);
    QVERIFY(closedByPolicy(*third));
    QCOMPARE(server.phones(), 2);
    QCOMPARE(log.count(u"refused a phone from 127.0.0.1: 2 phones are connected from there already"), 1);

    // Another address still gets in: the share is per address, not a smaller total.
    RawClient elsewhere;
    QVERIFY(elsewhere.upgrade(server.webSocketPort(), "127.0.0.2"));
    QTRY_COMPARE(server.phones(), 3);

    // A place that frees is the address's own again.
    phones.pop_back();
    QTRY_COMPARE(server.phones(), 2);
    auto again = openPhone();
    QVERIFY(again);
    QTRY_COMPARE(server.phones(), 3);
    again->sendTextMessage(uR"({"t":"d","b":"A"})"_s);
    QTRY_COMPARE(m_output->lines, QByteArrayList {"press A"});
}

void TestPhoneLimits::idlePhoneGivesWay_data()
{
    QTest::addColumn<int>("idleMs");
    // What each of three phones does once all are in, the last one first: "hold" keeps a button
    // down, "push" keeps its stick off centre, "moved" moves its stick and centres it again,
    // "noop" sends messages that change nothing, "" nothing.
    QTest::addColumn<QStringList>("doing");
    // The one that gives way to a newcomer; -1 when the newcomer is turned away.
    QTest::addColumn<int>("givesWay");

    QTest::addRow("the one idle longest") << 0 << QStringList {u"hold"_s, u"moved"_s, QString()} << 2;
    QTest::addRow("idle longest though first in") << 0 << QStringList {QString(), u"moved"_s, u"hold"_s} << 0;
    QTest::addRow("messages that change nothing are no input")
        << 0 << QStringList {u"noop"_s, u"moved"_s, u"hold"_s} << 0;
    QTest::addRow("a pushed stick is held") << 0 << QStringList {u"push"_s, u"hold"_s, u"hold"_s} << -1;
    QTest::addRow("none idle long enough") << 60000 << QStringList {QString(), u"moved"_s, QString()} << -1;
}

void TestPhoneLimits::idlePhoneGivesWay()
{
    QFETCH(int, idleMs);
    QFETCH(QStringList, doing);
    QFETCH(int, givesWay);
    PhoneServer::Options options;
    options.maxPhones = 3;
    options.maxPhonesPerAddress = 4;
    options.idleBeforeEviction = std::chrono::milliseconds(idleMs);
    PhoneServer &server = startServer(options);
    std::vector<std::unique_ptr<QWebSocket>> phones;
    QVERIFY(openPhones(phones, 3));

    const char *const buttons[] = {"A", "B", "X"};
    for (int i = 2; i >= 0; --i) {
        QWebSocket &phone = *phones[std::size_t(i)];
        const qsizetype lines = m_output->lines.size();
        if (doing[i] == u"hold") {
            phone.sendTextMessage(uR"({"t":"d","b":"%1"})"_s.arg(QLatin1StringView(buttons[i])));
            QTRY_COMPARE(m_output->lines.size(), lines + 1);
        } else if (doing[i] == u"push") {
            phone.sendTextMessage(uR"({"t":"s","side":"RIGHT","x":0.5,"y":0})"_s);
            QTRY_COMPARE(m_output->lines.size(), lines + 1);
        } else if (doing[i] == u"moved") {
            phone.sendTextMessage(uR"({"t":"s","side":"LEFT","x":0.5,"y":0})"_s);
            phone.sendTextMessage(uR"({"t":"s","side":"LEFT","x":0,"y":0})"_s);
            QTRY_COMPARE(m_output->lines.size(), lines + 2);
        } else if (doing[i] == u"noop") {
            // A release of nothing and a centred stick that was centred; its own ping's pong
            // says the server has read them.
            QSignalSpy pong(&phone, &QWebSocket::pong);
            phone.sendTextMessage(uR"({"t":"u","b":"%1"})"_s.arg(QLatin1StringView(buttons[i])));
            phone.sendTextMessage(uR"({"t":"s","side":"LEFT","x":0,"y":0})"_s);
            phone.ping();
            QVERIFY(pong.wait(3000));
            QCOMPARE(m_output->lines.size(), lines);
        }
    }
    const PadButtonSet pressed = m_pad->pressed();
    const PadSticks sticks = m_pad->sticks();

    QSignalSpy phonesChanged(&server, &PhoneServer::phonesChanged);
    auto newcomer = openPhone();
    QVERIFY(newcomer);
    if (givesWay < 0) {
        QVERIFY(closedByPolicy(*newcomer));
    } else {
        QVERIFY(closedByPolicy(*phones[std::size_t(givesWay)]));
        newcomer->sendTextMessage(uR"({"t":"d","b":"Y"})"_s);
        QTRY_VERIFY(m_pad->pressed().contains(PadButton::y));
    }
    for (int i = 0; i < 3; ++i) {
        if (i != givesWay)
            QCOMPARE(phones[std::size_t(i)]->state(), QAbstractSocket::ConnectedState);
    }
    // One in, one out: the count never moved, and what the others hold stays held.
    QCOMPARE(server.phones(), 3);
    QCOMPARE(phonesChanged.size(), 0);
    PadButtonSet expected = pressed;
    if (givesWay >= 0)
        expected.insert(PadButton::y);
    QCOMPARE(m_pad->pressed(), expected);
    QCOMPARE(m_pad->sticks(), sticks);
}

void TestPhoneLimits::idlePhoneGivesWayOnlyOnceIdle()
{
    PhoneServer::Options options;
    options.maxPhones = 1;
    options.idleBeforeEviction = 500ms;
    PhoneServer &server = startServer(options);
    auto first = openPhone();
    QVERIFY(first);
    QTRY_COMPARE(server.phones(), 1);
    first->sendTextMessage(uR"({"t":"d","b":"A"})"_s);
    QTRY_COMPARE(m_output->lines.size(), 1);
    QElapsedTimer sinceInput;
    sinceInput.start();
    first->sendTextMessage(uR"({"t":"u","b":"A"})"_s);
    QTRY_COMPARE(m_output->lines.size(), 2);

    // A newcomer retrying as the page does: turned away until the first one has been idle long
    // enough, then let in in its place.
    PhoneLogLines log;
    int attempts = 0;
    std::unique_ptr<QWebSocket> newcomer;
    const auto tryToGetIn = [&] {
        ++attempts;
        auto candidate = openPhone();
        if (!candidate
            || !QTest::qWaitFor(
                [&] {
                    return candidate->state() == QAbstractSocket::UnconnectedState
                        || first->state() == QAbstractSocket::UnconnectedState;
                },
                3000))
            return false;
        if (candidate->state() != QAbstractSocket::ConnectedState)
            return false;
        newcomer = std::move(candidate);
        return true;
    };
    QVERIFY(!tryToGetIn());
    // Once in, later looks at the condition try no more.
    QTRY_VERIFY_WITH_TIMEOUT(newcomer || (attempts < 100 && tryToGetIn()), 10000);
    QVERIFY2(sinceInput.elapsed() >= 500, qPrintable(u"let in after %1 ms"_s.arg(sinceInput.elapsed())));
    QVERIFY(closedByPolicy(*first));
    QCOMPARE(server.phones(), 1);
    // However many times it was turned away meanwhile, one line said so.
    QCOMPARE(log.count(u"refused a phone from 127.0.0.1: 1 phones are connected already"), 1);
    QCOMPARE(log.count(u"closed an idle phone from 127.0.0.1 to make room for one from 127.0.0.1"), 1);
    newcomer->sendTextMessage(uR"({"t":"d","b":"B"})"_s);
    QTRY_COMPARE(m_output->lines.last(), "press B"_ba);
}

void TestPhoneLimits::refusalStormLogsBoundedLines_data()
{
    QTest::addColumn<QString>("cause");
    // How the line about each refusal starts, and the report of those not logged.
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("report");
    QTest::addRow("every place taken") << u"full"_s
                                       << u"refused a phone from 127.0.0.1: 1 phones are connected already"_s
                                       << u"refused phones: every place was taken: "_s;
    QTest::addRow("address at its limit")
        << u"address"_s << u"refused a phone from 127.0.0.1: 1 phones are connected from there already"_s
        << u"refused phones from addresses at their limit: "_s;
    QTest::addRow("another origin") << u"origin"_s << u"refused a WebSocket from origin http://evil.example"_s
                                    << u"refused WebSockets from other origins: "_s;
}

void TestPhoneLimits::refusalStormLogsBoundedLines()
{
    QFETCH(QString, cause);
    QFETCH(QString, line);
    QFETCH(QString, report);
    PhoneServer::Options options;
    options.maxPhones = cause == u"full" ? 1 : 8;
    options.maxPhonesPerAddress = cause == u"address" ? 1 : 8;
    options.idleBeforeEviction = 1h;
    options.refusalLogInterval = 400ms;
    PhoneServer &server = startServer(options);
    std::unique_ptr<QWebSocket> holder;
    if (cause != u"origin") {
        holder = openPhone();
        QVERIFY(holder);
        QTRY_COMPARE(server.phones(), 1);
    }

    PhoneLogLines log;
    QElapsedTimer clock;
    clock.start();
    constexpr int attempts = 40;
    const QString origin = cause == u"origin" ? u"http://evil.example:%1"_s.arg(server.httpPort()) : QString();
    for (int i = 0; i < attempts; ++i) {
        const auto refused = openPhone(origin);
        QVERIFY(refused);
        QVERIFY(closedByPolicy(*refused));
    }

    // Every refusal is told: by a line of its own, or in the count a later line or the report at
    // the end of its period gives.
    static const QRegularExpression count(u"(\\d+) more"_s);
    const auto told = [&] {
        qsizetype total = 0;
        for (const QString &logged : std::as_const(log.lines)) {
            const QRegularExpressionMatch match = count.match(logged);
            if (logged.startsWith(line))
                total += 1 + (match.hasMatch() ? match.captured(1).toInt() : 0);
            else if (logged.startsWith(report) && match.hasMatch())
                total += match.captured(1).toInt();
        }
        return total;
    };
    QTRY_COMPARE_WITH_TIMEOUT(told(), qsizetype(attempts), 5000);
    // At most one line a period.
    const qint64 elapsed = clock.elapsed();
    QVERIFY2(log.lines.size() <= 1 + elapsed / 400,
        qPrintable(u"%1 lines in %2 ms: %3"_s.arg(log.lines.size()).arg(elapsed).arg(log.lines.join(u'\n'))));
    QCOMPARE(server.phones(), cause == u"origin" ? 0 : 1);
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
    // The flood is under way: its moves reach the pad.
    QTRY_VERIFY(m_output->lines.size() >= 20);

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
    // Everything the flooder sent has been read by the time its ping is answered.
    QVERIFY(flooder.pingAnswered() || !flooder.poll());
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
    // Found before the descriptors run short: the sanitizers' own memory checks need a pipe.
    auto *listener = server.findChild<PhoneListener *>(http ? u"tovrinHttpListener"_s : u"tovrinWebSocketListener"_s);
    QVERIFY(listener);
    PhoneLogLines log;
    std::optional<TightDescriptors> tight(6);
    QVERIFY(tight->ok());

    const QString starved = u"no file descriptor left: not accepting connections until one frees"_s;
    QTRY_COMPARE(log.count(starved), 1);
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

std::unique_ptr<QWebSocket> TestPhoneLimits::openPhoneOnATightBudget()
{
    PhoneServer::Options options;
    // One message, then one every 100 ms.
    options.messageRate = 10;
    options.messageBurst = 1;
    startServer(options);
    return openPhone();
}

void TestPhoneLimits::resetDropsHeldBackMoves()
{
    auto phone = openPhoneOnATightBudget();
    QVERIFY(phone);
    phone->sendTextMessage(uR"({"t":"s","side":"LEFT","x":0.5,"y":0})"_s);
    QTRY_COMPARE(m_pad->stick(StickSide::left).x, 0.5);
    // Past the budget: this move and this press wait for it.
    phone->sendTextMessage(uR"({"t":"s","side":"LEFT","x":-1,"y":0})"_s);
    phone->sendTextMessage(uR"({"t":"d","b":"B"})"_s);
    QSignalSpy pong(phone.get(), &QWebSocket::pong);
    phone->ping();
    QVERIFY(pong.wait(3000));
    QCOMPARE(m_pad->stick(StickSide::left).x, 0.5);
    QVERIFY(m_pad->pressed().isEmpty());

    // A reset lets go of everything, and what waited does not come back after it.
    m_pad->releaseEverything();
    QCOMPARE(m_pad->stick(StickSide::left), StickPoint());
    // It would have gone out once the budget refilled, 100 ms from the first.
    QVERIFY(!QTest::qWaitFor(
        [&] { return !m_pad->stick(StickSide::left).isCentred() || !m_pad->pressed().isEmpty(); }, 300));
    // What the phone does next still counts.
    phone->sendTextMessage(uR"({"t":"s","side":"LEFT","x":0.25,"y":0})"_s);
    QTRY_COMPARE(m_pad->stick(StickSide::left).x, 0.25);
}

void TestPhoneLimits::pressesPastTheBudgetWait()
{
    auto phone = openPhoneOnATightBudget();
    QVERIFY(phone);
    // A burst spends the budget; the press after it is late, not lost, and a press released
    // while it waits never reaches the console.
    for (const QString &message :
        {uR"({"t":"d","b":"A"})"_s, uR"({"t":"d","b":"X"})"_s, uR"({"t":"d","b":"Y"})"_s, uR"({"t":"u","b":"Y"})"_s})
        phone->sendTextMessage(message);
    QTRY_VERIFY(m_pad->pressed().contains(PadButton::x));
    QVERIFY(m_pad->pressed().contains(PadButton::a));
    QSignalSpy pong(phone.get(), &QWebSocket::pong);
    phone->ping();
    QVERIFY(pong.wait(3000));
    QVERIFY(!QTest::qWaitFor([&] { return m_pad->pressed().contains(PadButton::y); }, 300));
    QVERIFY(!m_output->lines.contains("press Y"));
}

QTEST_MAIN(TestPhoneLimits)
#include "tst_phonelimits.moc"
