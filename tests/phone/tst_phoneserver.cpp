#include "PhoneTestSupport.h"
#include "RecordingOutput.h"
#include "WebSocketFrames.h"
#include "model/PadState.h"
#include "model/Turbo.h"
#include "phone/AvahiPublisher.h"
#include "phone/PhoneServer.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QWebSocket>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <memory>

using namespace tovrin;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

Q_DECLARE_METATYPE(tovrin::PhoneMacro)

namespace {

// Publishes nothing; remembers what it was asked to publish.
class RecordingPublisher final : public DnsSdPublisher
{
public:
    explicit RecordingPublisher(QList<std::pair<QString, quint16>> &calls) : m_calls(calls) { }
    void publish(const QString &type, quint16 port) override { m_calls.append({type, port}); }

private:
    QList<std::pair<QString, quint16>> &m_calls;
};

// Everything an HTTP client receives until the server closes, or what it had by the deadline.
struct HttpExchange
{
    QByteArray received;
    bool closedByServer = false;
};

HttpExchange httpExchange(quint16 port, const QByteArray &request)
{
    QTcpSocket socket;
    socket.connectToHost(QHostAddress::LocalHost, port);
    HttpExchange exchange;
    if (!socket.waitForConnected(3000))
        return exchange;
    if (!request.isEmpty())
        socket.write(request);
    exchange.closedByServer = QTest::qWaitFor(
        [&] {
            exchange.received += socket.readAll();
            return socket.state() == QAbstractSocket::UnconnectedState;
        },
        5000);
    exchange.received += socket.readAll();
    return exchange;
}

QByteArray okResponse(const QByteArray &page)
{
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: "
        + QByteArray::number(page.size()) + "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + page;
}

const QByteArray notFoundResponse = "HTTP/1.1 404 Not Found\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n"
                                    "Cache-Control: no-store\r\nConnection: close\r\n\r\nnot found"_ba;

QByteArray pressMessage(const char *button)
{
    return R"({"t":"d","b":")" + QByteArray(button) + R"("})";
}
QByteArray releaseMessage(const char *button)
{
    return R"({"t":"u","b":")" + QByteArray(button) + R"("})";
}

// A phone that opens its WebSocket by hand and then falls silent: it never answers a ping, like
// a phone whose Wi-Fi went away.
class SilentPhone
{
public:
    bool open(quint16 port)
    {
        socket.connectToHost(QHostAddress::LocalHost, port);
        if (!socket.waitForConnected(3000))
            return false;
        socket.write(test::upgradeRequest(port));
        return QTest::qWaitFor(
                   [&] {
                       received += socket.readAll();
                       return received.contains("\r\n\r\n");
                   },
                   3000)
            && received.startsWith("HTTP/1.1 101");
    }
    void sendText(const QByteArray &text)
    {
        socket.write(test::clientFrame(0x1, text));
        socket.flush();
    }
    // Ping frames from the server since the handshake (opcode 0x9, unmasked, empty payload).
    int pingsSeen()
    {
        received += socket.readAll();
        const qsizetype body = received.indexOf("\r\n\r\n") + 4;
        int pings = 0;
        for (qsizetype i = body; i + 1 < received.size();) {
            const quint8 opcode = quint8(received[i]) & 0x0f;
            const int length = quint8(received[i + 1]) & 0x7f;
            if (opcode == 0x9)
                ++pings;
            i += 2 + length;
        }
        return pings;
    }

    QTcpSocket socket;
    QByteArray received;
};

// A phone that keeps every text message the server sends it, from the very first.
class ListeningPhone
{
public:
    ListeningPhone()
    {
        QObject::connect(&socket, &QWebSocket::textMessageReceived, &socket,
            [this](const QString &message) { heard.append(message); });
    }

    bool open(quint16 port)
    {
        QSignalSpy connected(&socket, &QWebSocket::connected);
        socket.open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(port)));
        return connected.wait(3000);
    }

    // Everything the server sent before its answer to this ping has arrived by then.
    bool barrier()
    {
        QSignalSpy pong(&socket, &QWebSocket::pong);
        socket.ping("barrier"_ba);
        return pong.wait(3000);
    }

    QWebSocket socket;
    QStringList heard;
};

// A message as JSON; an empty object when it is not valid JSON.
QJsonObject parsed(const QString &message)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(message.toUtf8(), &error);
    return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

QJsonObject json(const char *text)
{
    return parsed(QString::fromUtf8(text));
}

// The messages of one kind ("t") a phone heard, from its `from`th message of any kind on.
QList<QJsonObject> heardOf(const ListeningPhone &phone, const QString &type, qsizetype from = 0)
{
    QList<QJsonObject> heard;
    for (const QString &message : phone.heard.mid(from)) {
        const QJsonObject object = parsed(message);
        if (object.value(u"t"_s) == type)
            heard.append(object);
    }
    return heard;
}

QList<QJsonObject> macrosHeard(const ListeningPhone &phone)
{
    return heardOf(phone, u"macros"_s);
}

QList<QJsonObject> screenHeard(const ListeningPhone &phone, qsizetype from = 0)
{
    return heardOf(phone, u"screen"_s, from);
}

const QByteArray turboPressOfA = R"({"t":"d","b":"A","r":30})"_ba;

// The console's lines about A, in order.
QByteArrayList linesOfA(const QByteArrayList &lines)
{
    QByteArrayList ofA;
    for (const QByteArray &line : lines) {
        if (line == "press A" || line == "release A")
            ofA.append(line);
    }
    return ofA;
}

} // namespace

class TestPhoneServer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void httpPaths_data();
    void httpPaths();
    void pageIsReadOnce();
    void silentHttpClientIsClosed();
    void messagesDriveThePad_data();
    void messagesDriveThePad();
    void twoPhonesHoldA();
    void leavingReleasesEverything_data();
    void leavingReleasesEverything();
    void silentPhoneIsDropped();
    void pingsAreAnswered();
    void oversizedMessageCloses_data();
    void oversizedMessageCloses();
    void origins_data();
    void origins();
    void acceptedSocketsHaveNoDelay();
    void portInUse_data();
    void portInUse();
    void otherListenerFailure();
    void url_data();
    void url();
    void noAvahiDaemonNoError();
    void turboPressRepeats_data();
    void turboPressRepeats();
    void turboHoldMadePlain();
    void macroListFollowsChanges();
    void macroListAsPhonesGetIt_data();
    void macroListAsPhonesGetIt();
    void macroRequests_data();
    void macroRequests();
    void phoneNotReadingMacroListsIsDropped();
    void screenMessages();
    void screenViewers();
    void viewWithinTheBudget_data();
    void viewWithinTheBudget();
    void screenOverHttp_data();
    void screenOverHttp();

private:
    PhoneServer &startServer(PhoneServer::Options options = {});
    std::unique_ptr<QWebSocket> openPhone(const QString &origin = {});
    bool waitForLines(int count);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<test::RecordingOutput> m_output;
    std::unique_ptr<PadState> m_pad;
    std::unique_ptr<PhoneServer> m_server;
    QList<std::pair<QString, quint16>> m_published;
    QByteArray m_pageSource;
};

void TestPhoneServer::initTestCase()
{
    // No system bus, so no Avahi daemon, whatever runs on this machine: nothing of these tests may
    // ever be announced on a real network.
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tovrin-test-bus");
}

void TestPhoneServer::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_output = std::make_unique<test::RecordingOutput>();
    m_pad = std::make_unique<PadState>(*m_output);
    m_published.clear();
    // Several placeholders and a character of more than one byte.
    m_pageSource = "<p>ws://x:__WS_PORT__/ and __WS_PORT__, \xe6\x89\x8b\xe6\x9c\xba</p>\n"_ba;
    QFile page(m_dir->filePath(u"pad.html"_s));
    QVERIFY(page.open(QIODevice::WriteOnly));
    page.write(m_pageSource);
}

void TestPhoneServer::cleanup()
{
    m_server.reset();
    m_pad.reset();
    m_output.reset();
    m_dir.reset();
}

PhoneServer &TestPhoneServer::startServer(PhoneServer::Options options)
{
    options.address = QHostAddress(QHostAddress::LocalHost);
    if (options.pagePath == PhoneServer::Options().pagePath)
        options.pagePath = m_dir->filePath(u"pad.html"_s);
    m_server
        = std::make_unique<PhoneServer>(*m_pad, std::make_unique<RecordingPublisher>(m_published), std::move(options));
    m_server->start();
    return *m_server;
}

std::unique_ptr<QWebSocket> TestPhoneServer::openPhone(const QString &origin)
{
    auto phone = std::make_unique<QWebSocket>(origin);
    QSignalSpy connected(phone.get(), &QWebSocket::connected);
    phone->open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(m_server->webSocketPort())));
    // The handshake completed; a refused phone may already be closed again.
    if (!connected.wait(3000) && connected.isEmpty())
        return nullptr;
    return phone;
}

bool TestPhoneServer::waitForLines(int count)
{
    return QTest::qWaitFor([&] { return m_output->lines.size() >= count; }, 3000);
}

void TestPhoneServer::httpPaths_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<bool>("page");

    QTest::addRow("/") << "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"_ba << true;
    QTest::addRow("/?x=1") << "GET /?x=1 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"_ba << true;
    QTest::addRow("/index.html") << "GET /index.html HTTP/1.1\r\n\r\n"_ba << true;
    QTest::addRow("one word") << "GET\r\n\r\n"_ba << true;
    QTest::addRow("/index.html?x=1") << "GET /index.html?x=1 HTTP/1.1\r\n\r\n"_ba << false;
    QTest::addRow("/favicon.ico") << "GET /favicon.ico HTTP/1.1\r\n\r\n"_ba << false;
}

void TestPhoneServer::httpPaths()
{
    QFETCH(QByteArray, request);
    QFETCH(bool, page);
    PhoneServer &server = startServer();
    const QByteArray served
        = QByteArray(m_pageSource).replace("__WS_PORT__", QByteArray::number(server.webSocketPort()));
    QVERIFY(!served.contains("__WS_PORT__"));

    const HttpExchange exchange = httpExchange(server.httpPort(), request);
    QVERIFY2(exchange.closedByServer, "the server keeps the connection open");
    QCOMPARE(exchange.received, page ? okResponse(served) : notFoundResponse);
}

void TestPhoneServer::pageIsReadOnce()
{
    PhoneServer::Options options;
    options.pagePath = m_dir->filePath(u"missing.html"_s);
    PhoneServer &server = startServer(options);
    QCOMPARE(httpExchange(server.httpPort(), "GET / HTTP/1.1\r\n\r\n").received, okResponse({}));

    // Appearing later changes nothing: the page is loaded once, empty or not.
    QFile late(options.pagePath);
    QVERIFY(late.open(QIODevice::WriteOnly));
    late.write("<p>late</p>");
    late.close();
    QCOMPARE(httpExchange(server.httpPort(), "GET / HTTP/1.1\r\n\r\n").received, okResponse({}));
}

void TestPhoneServer::silentHttpClientIsClosed()
{
    PhoneServer::Options options;
    options.requestTimeout = 300ms;
    PhoneServer &server = startServer(options);
    const HttpExchange silent = httpExchange(server.httpPort(), {});
    QVERIFY2(silent.closedByServer, "a client that never asks is kept forever");
    QCOMPARE(silent.received, QByteArray());
    // A client that does ask is still answered.
    QCOMPARE(httpExchange(server.httpPort(), "GET /x HTTP/1.1\r\n\r\n").received, notFoundResponse);
}

void TestPhoneServer::messagesDriveThePad_data()
{
    QTest::addColumn<QByteArrayList>("messages");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<QByteArrayList>("lines");

    const QByteArray leftFull = PadState::stickCommand(StickSide::left, {-1, 0});
    const QByteArray leftCentre = PadState::stickCommand(StickSide::left, {});
    const QByteArray rightSome = PadState::stickCommand(StickSide::right, {0.25, 0.5});

    QTest::addRow("press, release") << QByteArrayList {pressMessage("A"), releaseMessage("A")} << false
                                    << QByteArrayList {"press A", "release A"};
    QTest::addRow("binary alike") << QByteArrayList {pressMessage("ZR"), releaseMessage("ZR")} << true
                                  << QByteArrayList {"press ZR", "release ZR"};
    QTest::addRow("stick clamped, then centred") << QByteArrayList {R"({"t":"s","side":"LEFT","x":-5,"y":0})",
        R"({"t":"s","side":"LEFT"})"} << false << QByteArrayList {leftFull, leftCentre};
    QTest::addRow("y grows upward") << QByteArrayList {R"({"t":"s","side":"RIGHT","x":0.25,"y":0.5})"} << false
                                    << QByteArrayList {rightSome};
    QTest::addRow("junk ignored") << QByteArrayList {"press A", "[1]", R"({"t":"d","b":"a"})", R"({"t":"x","b":"A"})",
        R"({"t":"s","side":"left","x":1})", R"({"t":"d"})", "", pressMessage("B")}
                                  << false << QByteArrayList {"press B"};
    QTest::addRow("release of what is not held")
        << QByteArrayList {releaseMessage("A"), pressMessage("X")} << false << QByteArrayList {"press X"};
}

void TestPhoneServer::messagesDriveThePad()
{
    QFETCH(QByteArrayList, messages);
    QFETCH(bool, binary);
    QFETCH(QByteArrayList, lines);
    startServer();
    const auto phone = openPhone();
    QVERIFY(phone);
    for (const QByteArray &message : messages) {
        if (binary)
            phone->sendBinaryMessage(message);
        else
            phone->sendTextMessage(QString::fromUtf8(message));
    }
    // A last message that surely makes a line: everything before it has been handled by then.
    phone->sendTextMessage(QString::fromUtf8(pressMessage("HOME")));
    QVERIFY(waitForLines(int(lines.size()) + 1));
    lines.append("press HOME");
    QCOMPARE(m_output->lines, lines);
}

void TestPhoneServer::twoPhonesHoldA()
{
    PhoneServer &server = startServer();
    QSignalSpy phonesChanged(&server, &PhoneServer::phonesChanged);
    const auto first = openPhone();
    auto second = openPhone();
    QVERIFY(first && second);
    QTRY_COMPARE(server.phones(), 2);
    first->sendTextMessage(QString::fromUtf8(pressMessage("A")));
    second->sendTextMessage(QString::fromUtf8(pressMessage("A")));
    // The second press is the second phone's hold; the line shows the merge made only one.
    first->sendTextMessage(QString::fromUtf8(pressMessage("HOME")));
    QVERIFY(waitForLines(2));

    second->close();
    QTRY_COMPARE(server.phones(), 1);
    QVERIFY(m_pad->pressed().contains(PadButton::a));
    QCOMPARE(m_output->lines, (QByteArrayList {"press A", "press HOME"}));
    QCOMPARE(phonesChanged.size(), 3);

    first->sendTextMessage(QString::fromUtf8(releaseMessage("A")));
    QVERIFY(waitForLines(3));
    QCOMPARE(m_output->lines.last(), "release A"_ba);
}

void TestPhoneServer::leavingReleasesEverything_data()
{
    QTest::addColumn<QString>("how");
    QTest::addRow("closes") << u"close"_s;
    QTest::addRow("connection lost") << u"abort"_s;
    QTest::addRow("server goes away") << u"server"_s;
}

void TestPhoneServer::leavingReleasesEverything()
{
    QFETCH(QString, how);
    PhoneServer &server = startServer();
    const auto phone = openPhone();
    QVERIFY(phone);
    QTRY_COMPARE(server.phones(), 1);
    m_pad->press(PadButton::y, InputSource::keyboard());
    phone->sendTextMessage(QString::fromUtf8(pressMessage("B")));
    phone->sendTextMessage(QString::fromUtf8(pressMessage("Y")));
    phone->sendTextMessage(uR"({"t":"s","side":"LEFT","x":-0.5,"y":0.5})"_s);
    QVERIFY(waitForLines(3));
    m_output->take();

    if (how == u"close")
        phone->close();
    else if (how == u"abort")
        phone->abort();
    else
        m_server.reset();
    if (m_server)
        QTRY_COMPARE(m_server->phones(), 0);
    QTRY_COMPARE(m_output->lines.size(), 2);
    QCOMPARE(m_output->lines, (QByteArrayList {"release B", PadState::stickCommand(StickSide::left, {})}));
    // The keyboard's hold is its own.
    QVERIFY(m_pad->pressed().contains(PadButton::y));
}

void TestPhoneServer::silentPhoneIsDropped()
{
    PhoneServer::Options options;
    options.pingInterval = 100ms;
    options.pongDeadline = 600ms;
    PhoneServer &server = startServer(options);

    const auto lively = openPhone();
    QVERIFY(lively);
    SilentPhone silent;
    QVERIFY(silent.open(server.webSocketPort()));
    QTRY_COMPARE(server.phones(), 2);
    silent.sendText(pressMessage("A"));
    lively->sendTextMessage(QString::fromUtf8(pressMessage("B")));
    QVERIFY(waitForLines(2));

    QTRY_COMPARE_WITH_TIMEOUT(server.phones(), 1, 10000);
    QVERIFY2(silent.pingsSeen() >= 1, "dropped without ever being pinged");
    QVERIFY(!m_pad->pressed().contains(PadButton::a));
    QVERIFY(m_pad->pressed().contains(PadButton::b));
    QTRY_COMPARE(silent.socket.state(), QAbstractSocket::UnconnectedState);

    // A phone that answers stays through many deadlines.
    QTest::qWait(2000);
    QCOMPARE(server.phones(), 1);
    QCOMPARE(lively->state(), QAbstractSocket::ConnectedState);
    QVERIFY(m_pad->pressed().contains(PadButton::b));
}

void TestPhoneServer::pingsAreAnswered()
{
    startServer();
    const auto phone = openPhone();
    QVERIFY(phone);
    QSignalSpy pong(phone.get(), &QWebSocket::pong);
    phone->ping("are you there"_ba);
    QTRY_COMPARE(pong.size(), 1);
    QCOMPARE(pong.first().at(1).toByteArray(), "are you there"_ba);
}

void TestPhoneServer::oversizedMessageCloses_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("binary");
    QTest::addColumn<bool>("refused");
    QTest::addRow("64 KiB text") << int(PhoneServer::maxMessageSize) << false << false;
    QTest::addRow("64 KiB + 1 text") << int(PhoneServer::maxMessageSize) + 1 << false << true;
    QTest::addRow("64 KiB binary") << int(PhoneServer::maxMessageSize) << true << false;
    QTest::addRow("64 KiB + 1 binary") << int(PhoneServer::maxMessageSize) + 1 << true << true;
    QTest::addRow("1 MiB binary") << 1024 * 1024 << true << true;
}

void TestPhoneServer::oversizedMessageCloses()
{
    QFETCH(int, size);
    QFETCH(bool, binary);
    QFETCH(bool, refused);
    PhoneServer &server = startServer();
    const auto phone = openPhone();
    QVERIFY(phone);
    phone->sendTextMessage(QString::fromUtf8(pressMessage("B")));
    QVERIFY(waitForLines(1));

    // Valid JSON padded with spaces to the size wanted.
    QByteArray message = pressMessage("X");
    message.append(QByteArray(size - message.size(), ' '));
    if (binary)
        phone->sendBinaryMessage(message);
    else
        phone->sendTextMessage(QString::fromUtf8(message));

    if (refused) {
        QTRY_COMPARE(phone->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(phone->closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        QTRY_COMPARE(server.phones(), 0);
        QCOMPARE(m_output->lines, (QByteArrayList {"press B", "release B"}));
    } else {
        QVERIFY(waitForLines(2));
        QCOMPARE(m_output->lines, (QByteArrayList {"press B", "press X"}));
        QCOMPARE(phone->state(), QAbstractSocket::ConnectedState);
    }
}

void TestPhoneServer::origins_data()
{
    QTest::addColumn<QString>("origin");
    QTest::addColumn<bool>("accepted");
    // %1 is the HTTP port the page came from.
    QTest::addRow("none: not a browser") << QString() << true;
    QTest::addRow("our page") << u"http://127.0.0.1:%1"_s << true;
    QTest::addRow("our page by localhost") << u"http://localhost:%1"_s << true;
    QTest::addRow("another port") << u"http://127.0.0.1:1"_s << false;
    QTest::addRow("default port") << u"http://127.0.0.1"_s << false;
    QTest::addRow("https") << u"https://127.0.0.1:%1"_s << false;
    QTest::addRow("another address") << u"http://10.1.2.3:%1"_s << false;
    QTest::addRow("a name") << u"http://tovrin.example:%1"_s << false;
    // %2 is this computer's host name.
    QTest::addRow("our host name") << u"http://%2:%1"_s << true;
    QTest::addRow("our host name, .local") << u"http://%2.local:%1"_s << true;
    QTest::addRow("our host name, other case") << u"http://%2.LOCAL:%1"_s << true;
    QTest::addRow("our host name at another port") << u"http://%2:1"_s << false;
    QTest::addRow("our host name inside another") << u"http://%2.evil.example:%1"_s << false;
    QTest::addRow("ending in our host name") << u"http://x%2:%1"_s << false;
    QTest::addRow("opaque") << u"null"_s << false;
}

void TestPhoneServer::origins()
{
    QFETCH(QString, origin);
    QFETCH(bool, accepted);
    PhoneServer &server = startServer();
    origin.replace(u"%2"_s, QSysInfo::machineHostName());
    if (origin.contains(u"%1"))
        origin = origin.arg(server.httpPort());
    QSignalSpy phonesChanged(&server, &PhoneServer::phonesChanged);
    const auto phone = openPhone(origin);
    QVERIFY(phone);
    phone->sendTextMessage(QString::fromUtf8(pressMessage("A")));
    if (accepted) {
        QVERIFY(waitForLines(1));
        QCOMPARE(server.phones(), 1);
        QCOMPARE(phone->state(), QAbstractSocket::ConnectedState);
    } else {
        QTRY_COMPARE(phone->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(phone->closeCode(), QWebSocketProtocol::CloseCodePolicyViolated);
        QCOMPARE(phonesChanged.size(), 0);
        QCOMPARE(m_output->lines, QByteArrayList());
    }
}

void TestPhoneServer::acceptedSocketsHaveNoDelay()
{
    PhoneServer &server = startServer();
    const auto first = openPhone();
    const auto second = openPhone();
    QVERIFY(first && second);
    QTRY_COMPARE(server.phones(), 2);

    // Look at this process's own sockets: the accepted ones have the WebSocket port as their
    // local port and are not listening.
    int accepted = 0;
    const QStringList fds = QDir(u"/proc/self/fd"_s).entryList(QDir::Files | QDir::System);
    for (const QString &name : fds) {
        const int fd = name.toInt();
        sockaddr_storage address {};
        socklen_t length = sizeof address;
        if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &length) != 0 || address.ss_family != AF_INET)
            continue;
        if (ntohs(reinterpret_cast<const sockaddr_in &>(address).sin_port) != server.webSocketPort())
            continue;
        int listening = 0;
        socklen_t size = sizeof listening;
        if (getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 || listening)
            continue;
        int noDelay = 0;
        size = sizeof noDelay;
        QCOMPARE(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
        QVERIFY2(noDelay != 0, "an accepted WebSocket connection still runs Nagle's algorithm");
        ++accepted;
    }
    QCOMPARE(accepted, 2);
}

void TestPhoneServer::portInUse_data()
{
    QTest::addColumn<bool>("httpTaken");
    QTest::addRow("HTTP port") << true;
    QTest::addRow("WebSocket port") << false;
}

void TestPhoneServer::portInUse()
{
    QFETCH(bool, httpTaken);
    QTcpServer other;
    QVERIFY(other.listen(QHostAddress::LocalHost));
    PhoneServer::Options options;
    (httpTaken ? options.httpPort : options.webSocketPort) = other.serverPort();
    const QString expected
        = u"端口 "_s + QString::number(other.serverPort()) + u" 被占用，可能已经有一个Tovrin在运行"_s;

    PhoneServer &server = startServer(options);
    QCOMPARE(server.error(), std::optional<QString>(expected));
    QCOMPARE(server.property("error").toString(), expected);

    if (httpTaken) {
        // The WebSocket listener runs, and is advertised.
        QCOMPARE(m_published, (QList<std::pair<QString, quint16>> {{u"_tovrin._tcp"_s, server.webSocketPort()}}));
        const auto phone = openPhone();
        QVERIFY(phone);
        QTRY_COMPARE(server.phones(), 1);
    } else {
        QCOMPARE(m_published, (QList<std::pair<QString, quint16>> {}));
        QCOMPARE(httpExchange(server.httpPort(), "GET /x HTTP/1.1\r\n\r\n").received, notFoundResponse);
    }
}

void TestPhoneServer::otherListenerFailure()
{
    // A documentation address, never on this machine: binding fails, and nothing is sent.
    PhoneServer::Options options;
    options.address = QHostAddress(u"192.0.2.1"_s);
    options.httpPort = 0;
    options.webSocketPort = 0;
    m_server = std::make_unique<PhoneServer>(*m_pad, std::make_unique<RecordingPublisher>(m_published), options);
    QSignalSpy errorChanged(m_server.get(), &PhoneServer::errorChanged);
    m_server->start();
    QVERIFY(m_server->error().has_value());
    QVERIFY2(m_server->error()->startsWith(u"手机服务出错：") && m_server->error()->size() > 7,
        qPrintable(*m_server->error()));
    // Both listeners failed the same way: one change, not two.
    QCOMPARE(errorChanged.size(), 1);
    QCOMPARE(m_published.size(), 0);
}

void TestPhoneServer::url_data()
{
    QTest::addColumn<QStringList>("addresses");
    QTest::addColumn<QVariant>("url");
    QTest::addRow("first address") << QStringList {u"192.168.1.23"_s, u"10.0.0.2"_s}
                                   << QVariant(u"http://192.168.1.23:8787"_s);
    QTest::addRow("no LAN") << QStringList() << QVariant();
}

void TestPhoneServer::url()
{
    QFETCH(QStringList, addresses);
    QFETCH(QVariant, url);
    PhoneServer::Options options;
    int reads = 0;
    options.lanAddresses = [&] {
        ++reads;
        return addresses;
    };
    // Not started: the address is what phones would be told, not what is listened on here.
    PhoneServer server(*m_pad, nullptr, options);
    const std::optional<QString> got = server.url();
    QCOMPARE(got ? QVariant(*got) : QVariant(), url);
    QCOMPARE(server.property("url").toString(), url.toString());
    // Read when the network changes, not on every call.
    server.url();
    QCOMPARE(reads, 1);
}

void TestPhoneServer::noAvahiDaemonNoError()
{
    PhoneServer::Options options;
    options.address = QHostAddress(QHostAddress::LocalHost);
    options.httpPort = 0;
    options.webSocketPort = 0;
    options.pagePath = m_dir->filePath(u"pad.html"_s);
    PhoneServer server(*m_pad, std::make_unique<AvahiPublisher>(), options);
    server.start();
    QTest::qWait(200);
    QCOMPARE(server.error(), std::optional<QString>());
    QCOMPARE(httpExchange(server.httpPort(), "GET /x HTTP/1.1\r\n\r\n").received, notFoundResponse);
}

void TestPhoneServer::turboPressRepeats_data()
{
    QTest::addColumn<QByteArrayList>("messages");
    // 0 for the default budget; otherwise a budget of this burst at 20 messages a second.
    QTest::addColumn<int>("burst");
    // Whether the phone leaves instead of releasing A.
    QTest::addColumn<bool>("leave");

    QTest::addRow("released") << QByteArrayList {turboPressOfA} << 0 << false;
    QTest::addRow("phone leaves") << QByteArrayList {turboPressOfA} << 0 << true;
    QTest::addRow("plain hold made turbo") << QByteArrayList {pressMessage("A"), turboPressOfA} << 0 << false;
    // The press waits for the budget, and keeps its rate meanwhile.
    QTest::addRow("past the budget") << QByteArrayList {pressMessage("B"), turboPressOfA} << 1 << false;
}

void TestPhoneServer::turboPressRepeats()
{
    QFETCH(QByteArrayList, messages);
    QFETCH(int, burst);
    QFETCH(bool, leave);
    PhoneServer::Options options;
    if (burst > 0) {
        options.messageBurst = burst;
        options.messageRate = 20;
    }
    PhoneServer &server = startServer(options);
    Turbo turbo(*m_pad);
    const auto phone = openPhone();
    QVERIFY(phone);
    for (const QByteArray &message : messages)
        phone->sendTextMessage(QString::fromUtf8(message));

    // The console hears A again and again, not one long hold.
    QTRY_VERIFY_WITH_TIMEOUT(
        m_output->lines.count("press A"_ba) >= 3 && m_output->lines.count("release A"_ba) >= 2, 5000);
    if (leave)
        phone->close();
    else
        phone->sendTextMessage(QString::fromUtf8(releaseMessage("A")));

    QTRY_COMPARE(turbo.running(), 0);
    QVERIFY(!m_pad->pressed().contains(PadButton::a));
    const QByteArrayList ofA = linesOfA(m_output->lines);
    for (qsizetype i = 0; i < ofA.size(); ++i)
        QCOMPARE(ofA[i], i % 2 == 0 ? "press A"_ba : "release A"_ba);
    QCOMPARE(ofA.last(), "release A"_ba);
    if (leave)
        QTRY_COMPARE(server.phones(), 0);
}

void TestPhoneServer::turboHoldMadePlain()
{
    startServer();
    Turbo turbo(*m_pad);
    const auto phone = openPhone();
    QVERIFY(phone);
    phone->sendTextMessage(QString::fromUtf8(turboPressOfA));
    QTRY_VERIFY(m_output->lines.count("release A"_ba) >= 1);

    // A plain press of what is held as a series ends the series and holds the button.
    phone->sendTextMessage(QString::fromUtf8(pressMessage("A")));
    QTRY_COMPARE(turbo.running(), 0);
    QVERIFY(m_pad->pressed().contains(PadButton::a));
    QCOMPARE(m_output->lines.last(), "press A"_ba);

    phone->sendTextMessage(QString::fromUtf8(releaseMessage("A")));
    QTRY_VERIFY(!m_pad->pressed().contains(PadButton::a));
    QCOMPARE(m_output->lines.last(), "release A"_ba);
}

void TestPhoneServer::macroListFollowsChanges()
{
    PhoneServer &server = startServer();
    ListeningPhone first;
    QVERIFY(first.open(server.webSocketPort()));
    // Told at once, even while there is nothing to show.
    QTRY_COMPARE(macrosHeard(first).size(), 1);
    QCOMPARE(macrosHeard(first)[0], json(R"({"t":"macros","list":[],"playing":[]})"));

    const QList<PhoneMacro> farming {{3, u"刷怪"_s, false}, {5, u"钓鱼"_s, true}};
    server.setMacros(farming);
    QTRY_COMPARE(macrosHeard(first).size(), 2);
    const QJsonObject farmingMessage
        = json(R"({"t":"macros","list":[{"id":3,"name":"刷怪"},{"id":5,"name":"钓鱼"}],"playing":[5]})");
    QCOMPARE(macrosHeard(first)[1], farmingMessage);
    QCOMPARE(server.macros(), farming);

    // The same list again tells phones nothing; what plays changing does.
    server.setMacros(farming);
    const QList<PhoneMacro> bothPlaying {{3, u"刷怪"_s, true}, {5, u"钓鱼"_s, true}};
    server.setMacros(bothPlaying);
    QVERIFY(first.barrier());
    QCOMPARE(macrosHeard(first).size(), 3);
    const QJsonObject bothMessage
        = json(R"({"t":"macros","list":[{"id":3,"name":"刷怪"},{"id":5,"name":"钓鱼"}],"playing":[3,5]})");
    QCOMPARE(macrosHeard(first)[2], bothMessage);

    // A phone that comes later gets the list as it is now, and the others hear nothing of it.
    ListeningPhone later;
    QVERIFY(later.open(server.webSocketPort()));
    QTRY_COMPARE(macrosHeard(later).size(), 1);
    QCOMPARE(macrosHeard(later)[0], bothMessage);
    QTRY_COMPARE(server.phones(), 2);
    QVERIFY(first.barrier());
    QCOMPARE(macrosHeard(first).size(), 3);
}

void TestPhoneServer::macroListAsPhonesGetIt_data()
{
    QTest::addColumn<QList<PhoneMacro>>("macros");
    QTest::addColumn<QJsonObject>("expected");

    const QString hostile = u"a \"quoted\" \\ name\nnext line\r</script><script>alert(1)</script>\t"_s;
    QTest::addRow("names with anything in them")
        << QList<PhoneMacro> {{7, hostile, true}, {8, u"\u0000\u2028刷怪 😀'"_s, false}}
        << json(R"({"t":"macros","list":[)"
                R"({"id":7,"name":"a \"quoted\" \\ name\nnext line\r</script><script>alert(1)</script>\t"},)"
                R"({"id":8,"name":"\u0000\u2028刷怪 😀'"}],"playing":[7]})");

    const QString emoji = u"😀"_s;
    const QString x63 = QString(63, u'x');
    const auto entry = [](int id, const QString &name) { return QJsonObject {{u"id"_s, id}, {u"name"_s, name}}; };
    QTest::addRow("names cut to 64 characters")
        << QList<PhoneMacro> {{1, QString(65, u'x'), false}, {2, emoji.repeated(65), false},
               {3, QString(x63 + emoji + u'y'), false}, {4, QString(64, u'z'), false}}
        << QJsonObject {{u"t"_s, u"macros"_s},
               {u"list"_s,
                   QJsonArray {entry(1, QString(64, u'x')), entry(2, emoji.repeated(64)),
                       entry(3, QString(x63 + emoji)), entry(4, QString(64, u'z'))}},
               {u"playing"_s, QJsonArray()}};

    QList<PhoneMacro> many;
    QJsonArray listed;
    QJsonArray playing;
    for (int id = 1; id <= 70; ++id) {
        many.append({id, QString::number(id), true});
        if (id <= 64) {
            listed.append(entry(id, QString::number(id)));
            playing.append(id);
        }
    }
    QTest::addRow("at most 64 macros") << many
                                       << QJsonObject {
                                              {u"t"_s, u"macros"_s}, {u"list"_s, listed}, {u"playing"_s, playing}};
}

void TestPhoneServer::macroListAsPhonesGetIt()
{
    QFETCH(QList<PhoneMacro>, macros);
    QFETCH(QJsonObject, expected);
    QVERIFY(!expected.isEmpty());
    PhoneServer &server = startServer();
    ListeningPhone phone;
    QVERIFY(phone.open(server.webSocketPort()));
    QTRY_COMPARE(macrosHeard(phone).size(), 1);
    server.setMacros(macros);
    QTRY_COMPARE(macrosHeard(phone).size(), 2);
    QCOMPARE(macrosHeard(phone)[1], expected);
}

void TestPhoneServer::macroRequests_data()
{
    QTest::addColumn<QByteArrayList>("messages");
    // 0 for the default budget; otherwise a budget of this burst at one message a second.
    QTest::addColumn<int>("burst");
    QTest::addColumn<QStringList>("asked");

    QTest::addRow("start and stop, unknown ids too")
        << QByteArrayList {R"({"t":"m","id":3,"on":true})", R"({"t":"m","id":2147483647,"on":false})"} << 0
        << QStringList {u"3 on"_s, u"2147483647 off"_s};
    QTest::addRow("malformed ones are nothing") << QByteArrayList {R"({"t":"m","id":0,"on":true})",
        R"({"t":"m","id":3})", R"({"t":"m","id":3,"on":"yes"})", R"({"t":"m","id":4,"on":true})"}
                                                << 0 << QStringList {u"4 on"_s};
    QTest::addRow("within the budget") << QByteArrayList {R"({"t":"m","id":1,"on":true})",
        R"({"t":"m","id":2,"on":true})", R"({"t":"m","id":3,"on":true})"}
                                       << 2 << QStringList {u"1 on"_s, u"2 on"_s};
}

void TestPhoneServer::macroRequests()
{
    QFETCH(QByteArrayList, messages);
    QFETCH(int, burst);
    QFETCH(QStringList, asked);
    PhoneServer::Options options;
    if (burst > 0) {
        options.messageBurst = burst;
        options.messageRate = 1;
    }
    PhoneServer &server = startServer(options);
    QStringList heard;
    connect(&server, &PhoneServer::macroAsked, this,
        [&](int id, bool on) { heard.append(QString::number(id) + (on ? u" on"_s : u" off"_s)); });
    ListeningPhone phone;
    QVERIFY(phone.open(server.webSocketPort()));
    for (const QByteArray &message : messages)
        phone.socket.sendTextMessage(QString::fromUtf8(message));
    // The server has read all of them once it answers a ping sent after them.
    QVERIFY(phone.barrier());
    QCOMPARE(heard, asked);
    QVERIFY(m_output->lines.isEmpty());
}

void TestPhoneServer::phoneNotReadingMacroListsIsDropped()
{
    test::PhoneLogLines log;
    PhoneServer &server = startServer();
    test::RawClient phone;
    QVERIFY(phone.upgrade(server.webSocketPort()));
    QTRY_COMPARE(server.phones(), 1);
    QVERIFY(phone.send(test::clientFrame(0x1, pressMessage("B"))));
    QVERIFY(waitForLines(1));

    // Lists as large as phones get, changed over and over, while the phone reads none of them
    // and sends nothing that would have its unread bytes looked at.
    QList<PhoneMacro> macros;
    for (int id = 1; id <= PhoneServer::maxPhoneMacros; ++id)
        macros.append({id, QString(PhoneServer::maxMacroNameLength, QChar(0x5b8f)), false});
    int lists = 0;
    QVERIFY(QTest::qWaitFor(
        [&] {
            macros.first().playing = !macros.first().playing;
            server.setMacros(macros);
            return server.phones() == 0 || ++lists >= 400;
        },
        20000));
    QCOMPARE(server.phones(), 0);
    QTRY_COMPARE(m_output->lines, (QByteArrayList {"press B", "release B"}));
    QCOMPARE(log.count(u"dropped a phone that left more than"), 1);
}

namespace {

QJsonObject screenMessage(bool shared, int n)
{
    return {{u"t"_s, u"screen"_s}, {u"shared"_s, shared}, {u"n"_s, n}};
}

const QByteArray viewOn = R"({"t":"v","on":true})"_ba;
const QByteArray viewOff = R"({"t":"v","on":false})"_ba;

} // namespace

// Who is told what: every phone the sharing, on connecting and when it changes; only the phones
// that view it each new frame, and what the newest is once they start to.
void TestPhoneServer::screenMessages()
{
    PhoneServer &server = startServer();
    ListeningPhone viewer;
    QVERIFY(viewer.open(server.webSocketPort()));
    QTRY_COMPARE(viewer.heard.size(), 2);
    QCOMPARE(parsed(viewer.heard[0]).value(u"t"_s), u"macros"_s);
    QCOMPARE(parsed(viewer.heard[1]), screenMessage(false, 0));

    // Not shared: a frame is kept, and nobody hears of it, even a page that says it views.
    viewer.socket.sendTextMessage(QString::fromUtf8(viewOn));
    server.setScreen("frame 1"_ba);
    QVERIFY(viewer.barrier());
    QCOMPARE(viewer.heard.size(), 2);
    QCOMPARE(server.screenViewers(), 0);

    // Shared: the viewer counts at once and every phone hears of the frame there is.
    QSignalSpy viewersChanged(&server, &PhoneServer::screenViewersChanged);
    server.setScreenShared(true);
    QCOMPARE(server.screenViewers(), 1);
    QCOMPARE(viewersChanged.size(), 1);
    QTRY_COMPARE(screenHeard(viewer, 2), (QList<QJsonObject> {screenMessage(true, 1)}));
    ListeningPhone other;
    QVERIFY(other.open(server.webSocketPort()));
    QTRY_COMPARE(other.heard.size(), 2);
    QCOMPARE(parsed(other.heard[1]), screenMessage(true, 1));

    // A new frame: to the viewer alone.
    server.setScreen("frame 2"_ba);
    QTRY_COMPARE(screenHeard(viewer, 2).size(), 2);
    QCOMPARE(screenHeard(viewer, 2).last(), screenMessage(true, 2));
    QVERIFY(other.barrier());
    QCOMPARE(other.heard.size(), 2);

    // Starting to view, the other phone learns the newest frame, which it never heard of.
    server.setScreen("frame 3"_ba);
    other.socket.sendTextMessage(QString::fromUtf8(viewOn));
    QTRY_COMPARE(server.screenViewers(), 2);
    QTRY_COMPARE(screenHeard(other, 2), (QList<QJsonObject> {screenMessage(true, 3)}));

    // No picture any more, then a new one: its serial is new, not 1 again.
    server.setScreen({});
    server.setScreen({});
    server.setScreen("frame 4"_ba);
    QTRY_COMPARE(screenHeard(viewer, 2).size(), 5);
    QCOMPARE(screenHeard(viewer, 2).mid(2),
        (QList<QJsonObject> {screenMessage(true, 3), screenMessage(true, 0), screenMessage(true, 4)}));

    // Sharing ends: every phone hears it and nobody views any more.
    server.setScreenShared(false);
    QCOMPARE(server.screenViewers(), 0);
    server.setScreen("frame 5"_ba);
    QVERIFY(viewer.barrier() && other.barrier());
    QCOMPARE(screenHeard(viewer, 2).last(), screenMessage(false, 0));
    QCOMPARE(screenHeard(other, 2).last(), screenMessage(false, 0));
    QCOMPARE(screenHeard(viewer, 2).size(), 6);
    QCOMPARE(screenHeard(other, 2).size(), 4);
}

// How many view the screen: a change of it notifies once; the same message again, a phone that
// only connects or one that leaves without viewing change nothing.
void TestPhoneServer::screenViewers()
{
    PhoneServer &server = startServer();
    server.setScreenShared(true);
    QList<int> counts;
    connect(&server, &PhoneServer::screenViewersChanged, this, [&] { counts.append(server.screenViewers()); });

    ListeningPhone first;
    ListeningPhone second;
    ListeningPhone onlooker;
    QVERIFY(first.open(server.webSocketPort()) && second.open(server.webSocketPort()));
    QVERIFY(onlooker.open(server.webSocketPort()));
    first.socket.sendTextMessage(QString::fromUtf8(viewOn));
    first.socket.sendTextMessage(QString::fromUtf8(viewOn));
    second.socket.sendTextMessage(QString::fromUtf8(viewOff));
    QVERIFY(first.barrier() && second.barrier());
    QCOMPARE(counts, (QList<int> {1}));

    second.socket.sendTextMessage(QString::fromUtf8(viewOn));
    QVERIFY(second.barrier());
    second.socket.sendTextMessage(QString::fromUtf8(viewOff));
    second.socket.sendTextMessage(QString::fromUtf8(viewOn));
    QVERIFY(second.barrier());
    QCOMPARE(counts, (QList<int> {1, 2, 1, 2}));

    // Leaving: a viewer that vanishes stops counting; a phone that did not view changes nothing.
    second.socket.abort();
    QTRY_COMPARE(server.phones(), 2);
    QTRY_COMPARE(server.screenViewers(), 1);
    onlooker.socket.close();
    QTRY_COMPARE(server.phones(), 1);
    QCOMPARE(counts, (QList<int> {1, 2, 1, 2, 1}));

    // Only while shared; a phone keeps its word meanwhile.
    server.setScreenShared(false);
    server.setScreenShared(false);
    server.setScreenShared(true);
    QCOMPARE(counts, (QList<int> {1, 2, 1, 2, 1, 0, 1}));
    first.socket.sendTextMessage(QString::fromUtf8(viewOff));
    QTRY_COMPARE(server.screenViewers(), 0);
    QCOMPARE(counts, (QList<int> {1, 2, 1, 2, 1, 0, 1, 0}));
}

void TestPhoneServer::viewWithinTheBudget_data()
{
    QTest::addColumn<QByteArrayList>("messages");
    // Whether the phone ends up counted as a viewer.
    QTest::addColumn<bool>("viewing");

    // The press spends the only message of the burst.
    QTest::addRow("waits for the budget") << QByteArrayList {pressMessage("B"), viewOn} << true;
    // The move waits behind a held-back view: once it is on the pad, a view that still waited
    // would have gone first.
    QTest::addRow("stopping cancels the wait")
        << QByteArrayList {pressMessage("B"), viewOn, viewOff, R"({"t":"s","side":"LEFT","x":1,"y":0})"} << false;
}

void TestPhoneServer::viewWithinTheBudget()
{
    QFETCH(QByteArrayList, messages);
    QFETCH(bool, viewing);
    PhoneServer::Options options;
    options.messageBurst = 1;
    options.messageRate = 2;
    PhoneServer &server = startServer(options);
    server.setScreenShared(true);
    QSignalSpy changed(&server, &PhoneServer::screenViewersChanged);
    ListeningPhone phone;
    QVERIFY(phone.open(server.webSocketPort()));
    for (const QByteArray &message : messages)
        phone.socket.sendTextMessage(QString::fromUtf8(message));
    QVERIFY(phone.barrier());
    QCOMPARE(server.screenViewers(), 0);
    if (viewing) {
        QTRY_COMPARE(server.screenViewers(), 1);
    } else {
        QVERIFY(waitForLines(2));
        QCOMPARE(m_output->lines.last(), PadState::stickCommand(StickSide::left, {1, 0}));
        QCOMPARE(server.screenViewers(), 0);
    }
    QCOMPARE(changed.size(), viewing ? 1 : 0);
}

void TestPhoneServer::screenOverHttp_data()
{
    QTest::addColumn<bool>("shared");
    // Empty for none; "cleared" for a frame given and then taken away.
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<QByteArray>("request");
    // A phone from the same address shows the picture.
    QTest::addColumn<bool>("viewing");
    QTest::addColumn<int>("status");

    // As large as a screenshot may be, every byte value in it.
    QByteArray largest(524288, Qt::Uninitialized);
    for (qsizetype i = 0; i < largest.size(); ++i)
        largest[i] = char((i * 7 + i / 256) & 0xff);
    // %1 is the HTTP port.
    const QByteArray ours = "GET /screen.jpg?n=1 HTTP/1.1\r\nHost: 127.0.0.1:%1\r\n\r\n"_ba;
    QTest::addRow("served") << true << largest << ours << true << 200;
    QTest::addRow("by localhost, without a query")
        << true << "\xff\xd8\xff"_ba
        << "GET /screen.jpg HTTP/1.1\r\nHost: localhost:%1\r\n\r\n"_ba << true << 200;
    QTest::addRow("no phone there shows it") << true << largest << ours << false << 404;
    QTest::addRow("not shared") << false << largest << ours << true << 404;
    QTest::addRow("no frame") << true << QByteArray() << ours << true << 404;
    QTest::addRow("frame taken away") << true << "cleared"_ba << ours << true << 404;
    // Refused before anything else: whether the screen is shared is no business of theirs.
    const QByteArray stranger = "GET /screen.jpg HTTP/1.1\r\nHost: evil.example:%1\r\n\r\n"_ba;
    QTest::addRow("a stranger's name") << true << largest << stranger << true << 403;
    QTest::addRow("a stranger's name, not shared") << false << largest << stranger << true << 403;
    QTest::addRow("another port") << true << largest << "GET /screen.jpg HTTP/1.1\r\nHost: 127.0.0.1:1\r\n\r\n"_ba
                                  << true << 403;
    QTest::addRow("no Host") << true << largest << "GET /screen.jpg HTTP/1.0\r\n\r\n"_ba << true << 403;
}

void TestPhoneServer::screenOverHttp()
{
    QFETCH(bool, shared);
    QFETCH(QByteArray, frame);
    QFETCH(QByteArray, request);
    QFETCH(bool, viewing);
    QFETCH(int, status);
    test::PhoneLogLines log;
    PhoneServer &server = startServer();
    server.setScreenShared(shared);
    ListeningPhone viewer;
    if (viewing) {
        QVERIFY(viewer.open(server.webSocketPort()));
        viewer.socket.sendTextMessage(QString::fromUtf8(viewOn));
        QVERIFY(viewer.barrier());
    }
    QElapsedTimer since;
    since.start();
    server.setScreen(frame);
    if (frame == "cleared")
        server.setScreen({});
    request.replace("%1", QByteArray::number(server.httpPort()));

    const HttpExchange exchange = httpExchange(server.httpPort(), request);
    QVERIFY2(exchange.closedByServer, "the server keeps the connection open");
    QCOMPARE(log.count(u"refused the screen to a request for host"), status == 403 ? 1 : 0);
    if (status == 404) {
        QCOMPARE(exchange.received, notFoundResponse);
        return;
    }
    if (status == 403) {
        QCOMPARE(exchange.received,
            "HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 9\r\nCache-Control: no-store\r\n"
            "Connection: close\r\n\r\nforbidden"_ba);
        return;
    }
    const qsizetype headEnd = exchange.received.indexOf("\r\n\r\n");
    QVERIFY(headEnd > 0);
    const QByteArrayList head = exchange.received.first(headEnd).split('\n');
    QCOMPARE(head.size(), 6);
    QCOMPARE(head[0], "HTTP/1.1 200 OK\r"_ba);
    QCOMPARE(head[1], "Content-Type: image/jpeg\r"_ba);
    QCOMPARE(head[2], "Content-Length: " + QByteArray::number(frame.size()) + '\r');
    QCOMPARE(head[3], "Cache-Control: no-store\r"_ba);
    QVERIFY2(head[4].startsWith("X-Frame-Age: "), head[4].constData());
    bool number = false;
    const qint64 age = head[4].sliced(13).trimmed().toLongLong(&number);
    QVERIFY(number && age >= 0 && age <= since.elapsed());
    QCOMPARE(head[5], "Connection: close"_ba);
    // Exactly the bytes given, and nothing after them.
    QVERIFY(exchange.received.sliced(headEnd + 4) == frame);
}

QTEST_GUILESS_MAIN(TestPhoneServer)
#include "tst_phoneserver.moc"
