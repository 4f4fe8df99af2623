#include "RecordingOutput.h"
#include "SimulatedConsole.h"
#include "console/ConsoleAddress.h"
#include "console/SysBotBase.h"
#include "model/PadState.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QUuid>

#include <cmath>

#include <netdb.h>

using namespace tovrin;
using namespace Qt::StringLiterals;
using Kind = ConsoleStatus::Kind;

namespace {

// Failures the session logged, counted by a message handler.
int failuresLogged = 0;
QtMessageHandler previousHandler = nullptr;

const QString refused = u"连接被拒绝：sys-botbase 没在运行"_s;
const QString asleep = u"游戏机没有响应（可能已休眠）"_s;
const QString closed = u"游戏机断开了连接"_s;
const QString noHost = u"还没有设置游戏机地址"_s;

// A peer under the test's direct control, for byte-exact replies the simulated console won't make.
class RawPeer
{
public:
    RawPeer() { server.listen(QHostAddress::LocalHost); }
    bool waitForClient()
    {
        if (!QTest::qWaitFor([&] { return server.hasPendingConnections(); }, 3000))
            return false;
        socket = server.nextPendingConnection();
        return true;
    }
    // Waits until the session has written at least n lines; returns them, terminators removed.
    QByteArrayList linesAfter(int n)
    {
        const bool enough = QTest::qWaitFor(
            [&] {
                received += socket->readAll();
                return received.count('\n') >= n;
            },
            3000);
        if (!enough)
            return {};
        QByteArrayList lines = received.split('\n');
        lines.removeLast();
        return lines;
    }
    void reply(const QByteArray &bytes)
    {
        socket->write(bytes);
        socket->flush();
    }

    QTcpServer server;
    QTcpSocket *socket = nullptr;
    QByteArray received;
};

} // namespace

class TestSysBotBase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void hostLoading_data();
    void hostLoading();
    void writingHost();
    void consoleAddress_data();
    void consoleAddress();
    void hostWithPort();
    void emptyHostNeverConnects();
    void readyConnectionWritesInOrder();
    void refusedKeepsItsMessageThroughRetries();
    void replyFraming_data();
    void replyFraming();
    void partialLineIsCapped();
    void hexAnswers_data();
    void hexAnswers();
    void heartbeatWaitsBehindALongAnswer_data();
    void heartbeatWaitsBehindALongAnswer();
    void silentConsoleFailsWithinSixSeconds();
    void peerCloseReconnects();
    void echoingConsoleStillAnswersInOrder();
    void strayReplyIsDropped();
    void floodOfUnaskedRepliesReconnects();
    void consoleThatStopsReadingIsReplaced();
    void burstOfOneTurnIsNoStall();
    void frozenConsoleEndsHoldingThePadsState();
    void stopReachesAFrozenConsole_data();
    void stopReachesAFrozenConsole();
    void stopWhileConnectedDetachesFirst_data();
    void stopWhileConnectedDetachesFirst();
    void linkedAgainWhileDetaching();
    void stopWhileNotConnected();
    void sendWhileConnectingWritesNothing();
    void resetLetsGoThenDetaches();
    void staleConnectionChangesNothing();
    void unresolvableHostShowsResolverText();

private:
    std::unique_ptr<SysBotBase> makeSession(quint16 port);
    // A session whose clock runs ten times as fast, for cases that go through many failures.
    std::unique_ptr<SysBotBase> makeQuickSession(quint16 port);
    // Waits until the console has handled everything it was sent: connections that are gone are
    // done, and a heartbeat sent after the last line has been answered.
    bool settled(SysBotBase &session);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
    std::unique_ptr<sim::SimulatedConsole> m_console;
};

void TestSysBotBase::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    m_settings = std::make_unique<QSettings>(m_dir->filePath(u"tovrin.conf"_s), QSettings::IniFormat);
    m_console = std::make_unique<sim::SimulatedConsole>();
    m_console->setPaceMs(0);
    QVERIFY(m_console->listen());
}

void TestSysBotBase::cleanup()
{
    m_console.reset();
    m_settings.reset();
    m_dir.reset();
}

std::unique_ptr<SysBotBase> TestSysBotBase::makeSession(quint16 port)
{
    m_settings->setValue(u"switchHost"_s, u"127.0.0.1"_s);
    return std::make_unique<SysBotBase>(*m_settings, SysBotBase::Options {port, m_dir->path()});
}

std::unique_ptr<SysBotBase> TestSysBotBase::makeQuickSession(quint16 port)
{
    m_settings->setValue(u"switchHost"_s, u"127.0.0.1"_s);
    SysBotBase::Options options {port, m_dir->path()};
    using std::chrono::milliseconds;
    options.timers = {milliseconds(1000), milliseconds(300), milliseconds(150), milliseconds(30), milliseconds(300)};
    return std::make_unique<SysBotBase>(*m_settings, options);
}

bool TestSysBotBase::settled(SysBotBase &session)
{
    if (!QTest::qWaitFor([&] { return m_console->clientCount() == 1; }, 10000))
        return false;
    // The first answer may be to a heartbeat sent before a settling connection wrote its state.
    QSignalSpy answered(&session, &SysBotBase::heartbeatAnswered);
    return QTest::qWaitFor([&] { return answered.count() >= 2; }, 10000);
}

void TestSysBotBase::hostLoading_data()
{
    QTest::addColumn<QVariant>("stored");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QString>("host");
    const QVariant absent;
    const QByteArray noFile = "<none>";
    QTest::newRow("stored wins over file") << QVariant(u"10.0.0.7"_s) << "10.0.0.9\n"_ba << u"10.0.0.7"_s;
    QTest::newRow("stored empty is used") << QVariant(QString()) << "10.0.0.9"_ba << QString();
    QTest::newRow("file trimmed") << absent << " \tswitch.local \r\n"_ba << u"switch.local"_s;
    QTest::newRow("file of white space") << absent << " \n\t\n"_ba << QString();
    QTest::newRow("neither") << absent << noFile << QString();
    QTest::newRow("stored with the console's port") << QVariant(u"10.0.0.7:6000"_s) << noFile << u"10.0.0.7"_s;
    QTest::newRow("file with brackets and port") << absent << "[fe80::1]:6000\n"_ba << u"fe80::1"_s;
    QTest::newRow("another port is kept") << QVariant(u"10.0.0.7:7000"_s) << noFile << u"10.0.0.7:7000"_s;
}

void TestSysBotBase::hostLoading()
{
    QFETCH(QVariant, stored);
    QFETCH(QByteArray, file);
    QFETCH(QString, host);

    // Written by another process, as the application would find it on disk.
    const QString path = m_dir->filePath(u"loaded.conf"_s);
    {
        QSettings writer(path, QSettings::IniFormat);
        if (stored.isValid())
            writer.setValue(u"switchHost"_s, stored);
    }
    if (file != "<none>") {
        QVERIFY(QDir(m_dir->path()).mkpath(u".config/ventor"_s));
        QFile hostFile(m_dir->filePath(u".config/ventor/host"_s));
        QVERIFY(hostFile.open(QIODevice::WriteOnly));
        hostFile.write(file);
    }
    QSettings settings(path, QSettings::IniFormat);
    SysBotBase session(settings, {SysBotBase::consolePort, m_dir->path()});
    QCOMPARE(session.host(), host);
    // Loading saves nothing back.
    QCOMPARE(settings.contains(u"switchHost"_s), stored.isValid());
}

void TestSysBotBase::writingHost()
{
    auto session = makeSession(m_console->port());
    QSignalSpy hostChanged(session.get(), &SysBotBase::hostChanged);
    session->setHost(u"127.0.0.1"_s);
    QCOMPARE(hostChanged.count(), 0);

    session->setHost(u"127.0.0.2"_s);
    QCOMPARE(hostChanged.count(), 1);
    m_settings->sync();
    QCOMPARE(QSettings(m_settings->fileName(), QSettings::IniFormat).value(u"switchHost"_s).toString(), u"127.0.0.2"_s);
    // A disabled session connects nowhere: a connection would be accepted within the loop's next
    // turns.
    QSignalSpy accepted(m_console.get(), &sim::SimulatedConsole::clientConnected);
    QVERIFY(!accepted.wait(100));
    QCOMPARE(session->status(), ConsoleStatus::idle());
}

void TestSysBotBase::consoleAddress_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::newRow("address") << u"192.168.1.20"_s << u"192.168.1.20"_s << 0;
    QTest::newRow("address and port") << u"192.168.1.20:6000"_s << u"192.168.1.20"_s << 6000;
    QTest::newRow("name and port") << u"switch.local:7000"_s << u"switch.local"_s << 7000;
    QTest::newRow("bracketed IPv6") << u"[fe80::1]"_s << u"fe80::1"_s << 0;
    QTest::newRow("bracketed IPv6 and port") << u"[fe80::1]:6000"_s << u"fe80::1"_s << 6000;
    QTest::newRow("bare IPv6") << u"fe80::1"_s << u"fe80::1"_s << 0;
    QTest::newRow("not a port") << u"switch:http"_s << u"switch:http"_s << 0;
    QTest::newRow("port out of range") << u"switch:70000"_s << u"switch:70000"_s << 0;
    QTest::newRow("port zero") << u"switch:0"_s << u"switch:0"_s << 0;
    QTest::newRow("nothing after the colon") << u"switch:"_s << u"switch:"_s << 0;
    QTest::newRow("unclosed bracket") << u"[fe80::1"_s << u"[fe80::1"_s << 0;
    QTest::newRow("junk after the bracket") << u"[fe80::1]x"_s << u"[fe80::1]x"_s << 0;
}

void TestSysBotBase::consoleAddress()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    const ConsoleAddress address = ConsoleAddress::parse(text);
    QCOMPARE(address.host, host);
    QCOMPARE(address.port.value_or(0), port);
}

void TestSysBotBase::hostWithPort()
{
    auto session = makeSession(m_console->port());
    session->setHost(u"127.0.0.2"_s);
    session->setEnabled(true);
    // The console's own port written along is dropped, and saved so.
    session->setHost(u"127.0.0.1:%1"_s.arg(m_console->port()));
    QCOMPARE(session->host(), u"127.0.0.1"_s);
    QCOMPARE(m_settings->value(u"switchHost"_s).toString(), u"127.0.0.1"_s);
    QTRY_COMPARE(session->status(), ConsoleStatus::connected());

    // Another port is kept as typed, named as the reason, and never tried.
    const quint16 wrong = m_console->port() == 1 ? 2 : 1;
    const int accepted = m_console->connectionsAccepted();
    session->setHost(u"127.0.0.1:%1"_s.arg(wrong));
    QCOMPARE(session->host(), u"127.0.0.1:%1"_s.arg(wrong));
    QCOMPARE(session->status().kind(), Kind::unreachable);
    QVERIFY2(session->status().message().contains(QString::number(wrong)), qPrintable(session->status().message()));
    // No retry comes: a retry's connection would come within the retry delay.
    QSignalSpy changes(session.get(), &SysBotBase::statusChanged);
    QVERIFY(!changes.wait(int(SysBotBase::retryDelay.count()) + 300));
    QCOMPARE(m_console->connectionsAccepted(), accepted);
}

void TestSysBotBase::emptyHostNeverConnects()
{
    auto session = makeSession(m_console->port());
    session->setHost(QString());
    session->setEnabled(true);
    session->connect();
    QCOMPARE(session->status(), ConsoleStatus::unreachable(noHost));
    // No retry comes: one would change the status within the retry delay.
    QSignalSpy changes(session.get(), &SysBotBase::statusChanged);
    QVERIFY(!changes.wait(int(SysBotBase::retryDelay.count()) + 200));
    QCOMPARE(m_console->connectionsAccepted(), 0);

    session->setHost(u"127.0.0.1"_s);
    QTRY_COMPARE(session->status(), ConsoleStatus::connected());
}

void TestSysBotBase::readyConnectionWritesInOrder()
{
    auto session = makeSession(m_console->port());
    PadState pad(*session);
    pad.press(PadButton::a, InputSource::keyboard());
    session->setEnabled(true);
    session->connect();
    QCOMPARE(session->status(), ConsoleStatus::connecting());

    QTRY_COMPARE(session->version(), std::optional(u"2.5"_s));
    QCOMPARE(session->version(), std::optional(u"2.5"_s));
    QByteArrayList lines;
    for (const auto &line : m_console->lines())
        lines << line.text;
    QCOMPARE(lines.size(), 2 + 20 + 1);
    QCOMPARE(lines.first(), "configure echoCommands 0\r"_ba);
    QCOMPARE(lines[1], "configure mainLoopSleepTime 0\r"_ba);
    QVERIFY(lines.contains("press A\r"_ba));
    // Never getTitleID: answering it pauses the game; the game's own watch asks it when it must.
    QCOMPARE(lines.mid(22), (QByteArrayList {"getVersion\r"}));
    QVERIFY(m_console->controller().isHeld(QLatin1StringView("A")));
}

void TestSysBotBase::refusedKeepsItsMessageThroughRetries()
{
    const quint16 port = m_console->port();
    m_console->setRefusingConnections(true);
    auto session = makeSession(port);
    session->setEnabled(true);
    session->connect();
    QTRY_COMPARE(session->status(), ConsoleStatus::unreachable(refused));

    QList<ConsoleStatus> seen;
    QObject::connect(session.get(), &SysBotBase::statusChanged, [&] { seen << session->status(); });
    // Two retries go by without flicker; each logs its failure.
    failuresLogged = 0;
    const QtMessageHandler previous
        = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &message) {
              if (message.contains(u"failed:"_s))
                  ++failuresLogged;
              previousHandler(type, context, message);
          });
    previousHandler = previous;
    QVERIFY(QTest::qWaitFor([] { return failuresLogged >= 2; }, 3 * int(SysBotBase::retryDelay.count()) + 1000));
    qInstallMessageHandler(previous);
    QVERIFY(seen.isEmpty());

    QVERIFY(m_console->setRefusingConnections(false));
    QTRY_COMPARE_WITH_TIMEOUT(session->status(), ConsoleStatus::connected(), 2500);
    QCOMPARE(seen, QList {ConsoleStatus::connected()});
}

void TestSysBotBase::replyFraming_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QString>("version");
    // The answer to a query asked after getVersion.
    QTest::addColumn<QString>("titleID");
    QTest::newRow("split across reads") << QByteArrayList {"2.", "5\r", "\nABC\n"} << u"2.5"_s << u"ABC"_s;
    QTest::newRow("two in one read") << QByteArrayList {"2.41\n0100ABF008968000\n"} << u"2.41"_s
                                     << u"0100ABF008968000"_s;
    QTest::newRow("empty line answers") << QByteArrayList {"2.5\n", "\n"} << u"2.5"_s << QString();
    QTest::newRow("padding and CR trimmed")
        << QByteArrayList {"  2.5 \r\n\t0000000000000000\r\n"} << u"2.5"_s << u"0000000000000000"_s;
    QTest::newRow("invalid UTF-8 replaced") << QByteArrayList {"2\xff\n", "x\n"} << u"2\uFFFD"_s << u"x"_s;
}

void TestSysBotBase::replyFraming()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QString, version);
    QFETCH(QString, titleID);

    RawPeer peer;
    auto session = makeSession(peer.server.serverPort());
    session->setEnabled(true);
    session->connect();
    QVERIFY(peer.waitForClient());
    QTRY_COMPARE(session->status(), ConsoleStatus::connected());
    std::optional<QByteArray> asked;
    session->ask("getTitleID", SysBotBase::maxPartialLine, [&](std::optional<QByteArrayView> answer) {
        asked = answer ? std::optional(answer->toByteArray()) : std::nullopt;
    });
    QCOMPARE(peer.linesAfter(4).mid(2), (QByteArrayList {"getVersion\r", "getTitleID\r"}));
    for (const QByteArray &chunk : chunks) {
        // Each chunk is in the kernel before the session's next read, so the reads are cut here.
        peer.reply(chunk);
        QVERIFY(peer.socket->waitForBytesWritten(3000) || peer.socket->bytesToWrite() == 0);
        QCoreApplication::processEvents();
    }
    QTRY_VERIFY(asked.has_value());
    QCOMPARE(session->version(), std::optional(version));
    QCOMPARE(QString::fromUtf8(*asked), titleID);
    QCOMPARE(session->status(), ConsoleStatus::connected());
}

// An answer is cut at its query's cap, the usual one unless the query asked for more, and the
// next answer is whole however long the one before it was.
void TestSysBotBase::partialLineIsCapped()
{
    RawPeer peer;
    auto session = makeSession(peer.server.serverPort());
    session->setEnabled(true);
    session->connect();
    QVERIFY(peer.waitForClient());
    QTRY_COMPARE(session->status(), ConsoleStatus::connected());
    QList<QByteArray> answers;
    const auto keep = [&](std::optional<QByteArrayView> answer) { answers << (answer ? answer->toByteArray() : "-"); };
    session->ask("long", 300 * 1024, keep);
    session->ask("short", 16, keep);
    session->ask("next", 16, keep);
    peer.linesAfter(6);
    const QByteArray flood(1 << 20, 'x');
    peer.reply(flood);
    peer.reply("\n");
    peer.reply(QByteArray(280 * 1024, 'y') + '\n');
    peer.reply("0123456789abcdefTAIL\nABC\n");
    QTRY_VERIFY_WITH_TIMEOUT(answers.size() == 3, 5000);
    QVERIFY(session->version()->size() <= SysBotBase::maxPartialLine + SysBotBase::readMax);
    QCOMPARE(answers[0], QByteArray(280 * 1024, 'y'));
    QCOMPARE(answers[1], "0123456789abcdef"_ba);
    QCOMPARE(answers[2], "ABC"_ba);
    QCOMPARE(session->status(), ConsoleStatus::connected());
}

using Fault = HexDecoder::Fault;

void TestSysBotBase::hexAnswers_data()
{
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<Fault>("fault");
    const QByteArray jpeg = QByteArray::fromHex("FFD8AB01FFD9");
    // Each answer comes behind the one to a query asked before it, "T".
    QTest::newRow("in one read with the answer before it")
        << QByteArrayList {"T\nFFD8AB01FFD9\n"} << jpeg << Fault::none;
    QTest::newRow("cut anywhere, CRLF") << QByteArrayList {"T\nF", "FD", "8AB01FF", "D9\r", "\n"} << jpeg
                                        << Fault::none;
    QTest::newRow("lower case") << QByteArrayList {"T\n", "ffd8ab01ffd9\n"} << jpeg << Fault::none;
    QTest::newRow("an error message") << QByteArrayList {"T\n", "capsscCaptureJpegScreenShot failed\n"} << QByteArray()
                                      << Fault::notHex;
    QTest::newRow("a space inside") << QByteArrayList {"T\nFFD8 AB01\n"} << QByteArray() << Fault::notHex;
    QTest::newRow("odd") << QByteArrayList {"T\nFFD8A\n"} << QByteArray() << Fault::oddLength;
    QTest::newRow("past its cap") << QByteArrayList {"T\n", QByteArray(34, 'A') + '\n'} << QByteArray()
                                  << Fault::tooLong;
}

// A hex answer is decoded as it comes, wherever the reads cut it; one that is not clean says why,
// and the answers after it are framed as before.
void TestSysBotBase::hexAnswers()
{
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArray, bytes);
    QFETCH(Fault, fault);

    RawPeer peer;
    auto session = makeSession(peer.server.serverPort());
    session->setEnabled(true);
    session->connect();
    QVERIFY(peer.waitForClient());
    QTRY_COMPARE(session->status(), ConsoleStatus::connected());
    QByteArrayList answers;
    std::optional<SysBotBase::HexAnswer> hex;
    const auto keep = [&](std::optional<QByteArrayView> answer) { answers << (answer ? answer->toByteArray() : "-"); };
    session->ask("title", 64, keep);
    session->askHex("peek", 16, [&](std::optional<SysBotBase::HexAnswer> answer) { hex = std::move(answer); });
    session->ask("after", 64, keep);
    QCOMPARE(peer.linesAfter(6).mid(2), (QByteArrayList {"getVersion\r", "title\r", "peek\r", "after\r"}));
    peer.reply("2.5\n");
    for (const QByteArray &chunk : chunks) {
        peer.reply(chunk);
        QVERIFY(peer.socket->waitForBytesWritten(3000) || peer.socket->bytesToWrite() == 0);
        QCoreApplication::processEvents();
    }
    peer.reply("ok\n");
    QTRY_COMPARE(answers.size(), 2);
    QCOMPARE(answers, (QByteArrayList {"T", "ok"}));
    QVERIFY(hex.has_value());
    QCOMPARE(hex->fault, fault);
    QCOMPARE(hex->bytes, bytes);
    QCOMPARE(session->status(), ConsoleStatus::connected());
}

void TestSysBotBase::heartbeatWaitsBehindALongAnswer_data()
{
    QTest::addColumn<bool>("hex");
    QTest::newRow("hex, decoded as it comes (a screenshot)") << true;
    QTest::newRow("text, taken whole (a game's icon)") << false;
}

// A beat behind a long answer would time the answer: it waits for it and goes right after, while
// the answer's bytes keep the link alive; a long answer that stops coming fails the link.
void TestSysBotBase::heartbeatWaitsBehindALongAnswer()
{
    QFETCH(bool, hex);
    RawPeer peer;
    auto session = makeQuickSession(peer.server.serverPort());
    session->setEnabled(true);
    session->connect();
    QVERIFY(peer.waitForClient());
    QTRY_COMPARE(session->status(), ConsoleStatus::connected());
    peer.linesAfter(3);
    peer.reply("2.5\n");
    // How long the answer came, if it came; an empty one when the connection ended first.
    std::optional<qsizetype> length;
    const auto ask = [&] {
        length.reset();
        if (hex) {
            session->askHex("peek", 1 << 20, [&](std::optional<SysBotBase::HexAnswer> answer) {
                length = answer && answer->fault == Fault::none ? answer->bytes.size() : 0;
            });
        } else {
            session->ask(
                "peek", 1 << 20, [&](std::optional<QByteArrayView> answer) { length = answer ? answer->size() : 0; });
        }
    };
    ask();
    QCOMPARE(peer.linesAfter(4).last(), "peek\r"_ba);

    // Four heartbeat intervals of answer, a piece every 100 ms; what the session wrote meanwhile
    // is looked at before the last piece.
    QSignalSpy failed(session.get(), &SysBotBase::failed);
    QTimer trickle;
    int pieces = 0;
    qsizetype linesBeforeEnd = -1;
    connect(&trickle, &QTimer::timeout, this, [&] {
        ++pieces;
        if (pieces < 24) {
            peer.reply(pieces == 1 ? "FFD8"_ba : QByteArray(2000, 'A'));
            return;
        }
        trickle.stop();
        peer.received += peer.socket->readAll();
        linesBeforeEnd = peer.received.count('\n');
        peer.reply("FFD9\n");
    });
    trickle.start(100);
    QTRY_VERIFY_WITH_TIMEOUT(length.has_value(), 5000);
    QCOMPARE(*length, hex ? 2 + 22 * 1000 + 2 : 4 + 22 * 2000 + 4);
    QCOMPARE(linesBeforeEnd, 4);
    // The beat that fell due goes once the answer is in.
    QCOMPARE(peer.linesAfter(5).value(4), "getVersion\r"_ba);
    QCOMPARE(failed.count(), 0);

    // One that stops: the link fails within two intervals, not hangs, and the query hears so.
    peer.reply("2.5\n");
    ask();
    QVERIFY(failed.wait(2000));
    QCOMPARE(failed.first().first().value<SysBotBase::Failure>(), SysBotBase::Failure::notAnswering);
    QCOMPARE(length, std::optional<qsizetype>(0));
}

void TestSysBotBase::silentConsoleFailsWithinSixSeconds()
{
    auto session = makeSession(m_console->port());
    session->setEnabled(true);
    session->connect();
    QTRY_COMPARE(session->version(), std::optional(u"2.5"_s));
    QElapsedTimer sinceLastReply;
    sinceLastReply.start();
    m_console->setSleeping(true);
    QTRY_COMPARE_WITH_TIMEOUT(session->status(), ConsoleStatus::unreachable(asleep), 7000);
    QVERIFY2(sinceLastReply.elapsed() <= 6500, qPrintable(QString::number(sinceLastReply.elapsed())));
    // The heartbeat's unanswered query hears none at teardown, which leaves what was known alone.
    QCOMPARE(session->version(), std::optional(u"2.5"_s));
    QCOMPARE(session->version(), std::optional(u"2.5"_s));

    m_console->setSleeping(false);
    QTRY_COMPARE_WITH_TIMEOUT(session->status(), ConsoleStatus::connected(), 2500);
}

void TestSysBotBase::peerCloseReconnects()
{
    auto session = makeSession(m_console->port());
    // The console hangs up after the first four lines, every time.
    m_console->setCloseAfterLines(4);
    session->setEnabled(true);
    session->connect();
    QTRY_COMPARE(session->status(), ConsoleStatus::unreachable(closed));
    m_console->setCloseAfterLines(-1);
    QTRY_COMPARE_WITH_TIMEOUT(session->status(), ConsoleStatus::connected(), 2500);
    QCOMPARE(m_console->connectionsAccepted(), 2);
}

void TestSysBotBase::echoingConsoleStillAnswersInOrder()
{
    // Another tool left echoing on; with it the title would read "getVersion".
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, m_console->port());
    QVERIFY(other.waitForConnected(3000));
    other.write("configure echoCommands 1\n");
    QTRY_VERIFY(m_console->echoCommands());

    m_console->setByteByByte(true);
    m_console->setPaceMs(50);
    auto session = makeSession(m_console->port());
    session->setEnabled(true);
    session->connect();
    QTRY_VERIFY_WITH_TIMEOUT(session->version().has_value(), 5000);
    QCOMPARE(session->version(), std::optional(u"2.5"_s));
    QCOMPARE(session->version(), std::optional(u"2.5"_s));
    QCOMPARE(m_console->paceMs(), 0);
    QVERIFY(!m_console->echoCommands());
}

void TestSysBotBase::strayReplyIsDropped()
{
    auto session = makeSession(m_console->port());
    session->setEnabled(true);
    session->connect();
    QTRY_COMPARE(session->version(), std::optional(u"2.5"_s));
    // Nothing is outstanding: the line goes nowhere, and the next heartbeat gets its own reply.
    QCOMPARE(m_console->sendToAll("stray\n"), 1);
    QSignalSpy answered(session.get(), &SysBotBase::heartbeatAnswered);
    QVERIFY(answered.wait(int(SysBotBase::heartbeatInterval.count()) + 1000));
    QCOMPARE(session->status(), ConsoleStatus::connected());
    QCOMPARE(session->version(), std::optional(u"2.5"_s));
    QCOMPARE(session->version(), std::optional(u"2.5"_s));
}

void TestSysBotBase::floodOfUnaskedRepliesReconnects()
{
    auto session = makeSession(m_console->port());
    session->setEnabled(true);
    session->connect();
    QTRY_COMPARE(session->version(), std::optional(u"2.5"_s));
    // A few strays pass; a flood is something else talking on the port.
    QByteArray flood;
    for (int i = 0; i < SysBotBase::maxUnaskedLines + 1; ++i)
        flood += "noise " + QByteArray::number(i) + '\n';
    QCOMPARE(m_console->sendToAll(flood.left(flood.indexOf("noise 8"))), 1);
    // The next heartbeat's answer comes after the strays, on the same connection.
    QSignalSpy answered(session.get(), &SysBotBase::heartbeatAnswered);
    QVERIFY(answered.wait(int(SysBotBase::heartbeatInterval.count()) + 1000));
    QCOMPARE(session->status(), ConsoleStatus::connected());
    QCOMPARE(m_console->sendToAll(flood), 1);
    QTRY_VERIFY(session->status().kind() == Kind::unreachable);
    QVERIFY2(session->status().message().contains(u"sys-botbase"_s), qPrintable(session->status().message()));
    QCOMPARE(m_console->connectionsAccepted(), 1);
    // After the retry delay, a fresh connection.
    QTRY_COMPARE_WITH_TIMEOUT(session->status(), ConsoleStatus::connected(), 3000);
    QCOMPARE(m_console->connectionsAccepted(), 2);
}

void TestSysBotBase::consoleThatStopsReadingIsReplaced()
{
    auto session = makeSession(m_console->port());
    PadState pad(*session);
    session->setEnabled(true);
    session->connect();
    QTRY_COMPARE(session->version(), std::optional(u"2.5"_s));
    pad.press(PadButton::b, InputSource::keyboard());
    QTRY_VERIFY(m_console->controller().isHeld(QLatin1StringView("B")));

    // The console stops reading; fast stick input cannot pile up behind it.
    m_console->setReading(false);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; i < 40000 && session->status() == ConsoleStatus::connected(); ++i) {
        pad.setStick(StickSide::left, {(i % 200) / 200.0, 0.5}, InputSource::keyboard());
        if (i % 500 == 0)
            QCoreApplication::processEvents();
    }
    QTRY_COMPARE_WITH_TIMEOUT(session->status(), ConsoleStatus::unreachable(asleep), 2000);
    // Found stalled by the queue, well before a heartbeat could tell.
    QVERIFY2(clock.elapsed() < SysBotBase::heartbeatInterval.count(), qPrintable(QString::number(clock.elapsed())));
    pad.release(PadButton::b, InputSource::keyboard());
    pad.press(PadButton::x, InputSource::keyboard());
    pad.setStick(StickSide::left, {0, -1}, InputSource::keyboard());

    // Reading again, the console first gets what it had taken in, then the whole state, and ends
    // holding exactly what the pad holds.
    m_console->setReading(true);
    QTRY_COMPARE_WITH_TIMEOUT(session->status(), ConsoleStatus::connected(), 3000);
    const auto matches = [&] {
        const sim::ControllerState held = m_console->controller();
        return held.heldButtons() == QStringList {u"X"_s} && held.leftX == 0 && held.leftY == -32767;
    };
    QVERIFY2(QTest::qWaitFor(matches, int(SysBotBase::heartbeatInterval.count()) + 3000),
        qPrintable(m_console->controller().describe()));
    // And stays that way once the old connection's leftovers are handled.
    QVERIFY(settled(*session));
    QVERIFY2(matches(), qPrintable(m_console->controller().describe()));
}

void TestSysBotBase::burstOfOneTurnIsNoStall()
{
    auto session = makeSession(m_console->port());
    PadState pad(*session);
    session->setEnabled(true);
    session->connect();
    QTRY_COMPARE(session->version(), std::optional(u"2.5"_s));
    const qsizetype before = m_console->lines().size();
    QSignalSpy status(session.get(), &SysBotBase::statusChanged);

    // What one phone's burst makes of the pad in one turn of the event loop: far more lines than
    // the kernel's small buffer holds.
    const InputSource phone = InputSource::phone(QUuid::createUuid());
    for (int i = 0; i < 200; ++i) {
        pad.press(PadButton::a, phone);
        pad.release(PadButton::a, phone);
    }
    for (int i = 1; i <= 160; ++i)
        pad.setStick(StickSide::left, {i / 160.0, 0}, phone);
    QTRY_COMPARE(m_console->lines().size(), before + 400 + 160);
    QCOMPARE(m_console->lines().constLast().text, "setStick LEFT 32767 0\r"_ba);
    QCOMPARE(status.count(), 0);
    QCOMPARE(m_console->connectionsAccepted(), 1);
}

void TestSysBotBase::frozenConsoleEndsHoldingThePadsState()
{
    auto session = makeQuickSession(m_console->port());
    PadState pad(*session);
    session->setEnabled(true);
    session->connect();
    QTRY_COMPARE(session->status(), ConsoleStatus::connected());
    const InputSource phone = InputSource::phone(QUuid::createUuid());

    // A phone streams sticks and toggles A while the console stops, as a stopped process does;
    // the session gives up on it and connects again, more than once.
    QSignalSpy failures(session.get(), &SysBotBase::statusChanged);
    m_console->setFrozen(true);
    QElapsedTimer clock;
    clock.start();
    for (int i = 0; clock.elapsed() < 3000 && failures.count() < 6; ++i) {
        pad.setStick(StickSide::left, {std::sin(i / 10.0), std::cos(i / 10.0)}, phone);
        pad.setStick(StickSide::right, {std::cos(i / 7.0), 0.5}, phone);
        if (i % 2 == 0)
            pad.press(PadButton::a, phone);
        else
            pad.release(PadButton::a, phone);
        QTest::qWait(2);
    }
    QVERIFY2(failures.count() >= 6, qPrintable(QString::number(failures.count())));
    // The phone settles while the console still sleeps.
    pad.release(PadButton::a, phone);
    pad.press(PadButton::b, phone);
    pad.press(PadButton::zl, phone);
    pad.setStick(StickSide::left, {0.5, -0.25}, phone);
    pad.setStick(StickSide::right, {}, phone);

    m_console->setFrozen(false);
    QVERIFY(settled(*session));
    const sim::ControllerState held = m_console->controller();
    QCOMPARE(held.heldButtons(), (QStringList {u"B"_s, u"ZL"_s}));
    QCOMPARE(QPoint(held.leftX, held.leftY), QPoint(PadState::axis(0.5), PadState::axis(-0.25)));
    QCOMPARE(QPoint(held.rightX, held.rightY), QPoint());
}

void TestSysBotBase::stopReachesAFrozenConsole_data()
{
    QTest::addColumn<bool>("noticed");
    QTest::addRow("stall not noticed yet") << false;
    QTest::addRow("retrying") << true;
}

void TestSysBotBase::stopReachesAFrozenConsole()
{
    QFETCH(bool, noticed);
    auto session = makeQuickSession(m_console->port());
    PadState pad(*session);
    session->setEnabled(true);
    session->connect();
    QTRY_COMPARE(session->status(), ConsoleStatus::connected());
    pad.setStick(StickSide::left, {1, 0}, InputSource::keyboard());
    QTRY_COMPARE(m_console->controller().leftX, 32767);

    m_console->setFrozen(true);
    pad.press(PadButton::x, InputSource::keyboard());
    if (noticed)
        QTRY_COMPARE(session->status(), ConsoleStatus::unreachable(asleep));

    // Quitting or unlinking: everything is let go, then the session stops.
    pad.releaseEverything();
    bool done = false;
    session->stop([&] { done = true; });
    QTRY_VERIFY(done);
    QCOMPARE(session->status(), ConsoleStatus::idle());

    m_console->setFrozen(false);
    QTRY_COMPARE(m_console->clientCount(), 0);
    const sim::ControllerState held = m_console->controller();
    QVERIFY2(!held.attached && held.heldButtons().isEmpty() && held.leftX == 0, qPrintable(held.describe()));
    QCOMPARE(m_console->lines().constLast().text, "detachController\r"_ba);
}

void TestSysBotBase::stopWhileConnectedDetachesFirst_data()
{
    QTest::addColumn<bool>("quitting");
    QTest::addRow("unlink") << false;
    QTest::addRow("quit") << true;
}

void TestSysBotBase::stopWhileConnectedDetachesFirst()
{
    QFETCH(bool, quitting);
    auto session = makeSession(m_console->port());
    session->setEnabled(true);
    session->connect();
    QTRY_COMPARE(session->version(), std::optional(u"2.5"_s));
    bool done = false;
    if (quitting)
        session->finish([&] { done = true; });
    else
        session->stop([&] { done = true; });
    QCOMPARE(session->status(), ConsoleStatus::connected());
    // Input while the detach is on its way stays here: after it, it would attach the controller
    // again, holding the button.
    session->send("press A");
    QTRY_VERIFY(done);
    if (!quitting)
        QTRY_COMPARE(session->status(), ConsoleStatus::idle());
    session.reset();
    QTRY_COMPARE(m_console->clientCount(), 0);
    QCOMPARE(m_console->lines().last().text, "detachController\r"_ba);
    QVERIFY(!m_console->controller().attached);
    QCOMPARE(m_console->controller().buttons, 0u);
}

void TestSysBotBase::linkedAgainWhileDetaching()
{
    auto session = makeSession(m_console->port());
    session->setEnabled(true);
    session->connect();
    QTRY_COMPARE(session->version(), std::optional(u"2.5"_s));
    QSignalSpy accepted(m_console.get(), &sim::SimulatedConsole::clientConnected);
    session->stop();
    session->setEnabled(true);
    session->connect();
    // The detaching connection ends, and a new one takes the link up again.
    bool ready = false;
    session->onReady = [&] { ready = true; };
    QVERIFY(accepted.wait(5000));
    QTRY_VERIFY(ready);
    session->send("press A");
    QTRY_COMPARE(m_console->lines().last().text, "press A\r"_ba);
}

void TestSysBotBase::stopWhileNotConnected()
{
    m_console->setRefusingConnections(true);
    auto session = makeSession(m_console->port());
    session->setEnabled(true);
    session->connect();
    QTRY_COMPARE(session->status(), ConsoleStatus::unreachable(refused));
    session->stop();
    QCOMPARE(session->status(), ConsoleStatus::idle());
    QVERIFY(m_console->setRefusingConnections(false));
    // The pending retry was cancelled with the rest: it would connect within the retry delay.
    QSignalSpy accepted(m_console.get(), &sim::SimulatedConsole::clientConnected);
    QVERIFY(!accepted.wait(int(SysBotBase::retryDelay.count()) + 300));
    QCOMPARE(session->status(), ConsoleStatus::idle());
}

void TestSysBotBase::sendWhileConnectingWritesNothing()
{
    auto session = makeSession(m_console->port());
    session->setEnabled(true);
    session->connect();
    QCOMPARE(session->status(), ConsoleStatus::connecting());
    session->send("press B");
    QTRY_COMPARE(session->version(), std::optional(u"2.5"_s));
    for (const auto &line : m_console->lines())
        QVERIFY(!line.text.startsWith("press B"));
}

void TestSysBotBase::resetLetsGoThenDetaches()
{
    auto session = makeSession(m_console->port());
    bool done = false;
    QElapsedTimer clock;
    clock.start();
    session->resetController([&] { done = true; });
    QTRY_VERIFY(done);
    QVERIFY(clock.elapsed() >= 250);

    // Connected: a held button on the console is let go before the detach.
    QTcpSocket other;
    other.connectToHost(QHostAddress::LocalHost, m_console->port());
    QVERIFY(other.waitForConnected(3000));
    other.write("press ZR\nsetStick LEFT 100 100\n");
    QTRY_VERIFY(m_console->controller().isHeld(QLatin1StringView("ZR")));
    session->setEnabled(true);
    session->connect();
    QTRY_COMPARE(session->status(), ConsoleStatus::connected());
    done = false;
    session->resetController([&] { done = true; });
    QTRY_VERIFY(done);
    QTRY_COMPARE(m_console->lines().last().text, "detachController\r"_ba);
    const sim::ControllerState controller = m_console->controller();
    QVERIFY(!controller.attached);
    QCOMPARE(controller.heldButtons(), QStringList());
    QCOMPARE(controller.leftX, 0);

    // The first HOME after the reset acts: a HOME press that attaches the controller is missed
    // by the console, so something neutral attaches it first.
    session->send("press HOME");
    session->send("release HOME");
    QTRY_COMPARE(m_console->lines().last().text, "release HOME\r"_ba);
    QCOMPARE(m_console->homeActions(), 1);
    QCOMPARE(m_console->controller().heldButtons(), QStringList());
}

void TestSysBotBase::staleConnectionChangesNothing()
{
    auto session = makeSession(m_console->port());
    session->setEnabled(true);
    session->connect();
    // The first connection is torn down before it reports ready; its late events must not count.
    session->restart();
    QTRY_COMPARE(session->version(), std::optional(u"2.5"_s));
    // Whatever the first connection would still report has come by the next heartbeat.
    QSignalSpy answered(session.get(), &SysBotBase::heartbeatAnswered);
    QVERIFY(answered.wait(int(SysBotBase::heartbeatInterval.count()) + 1000));
    QCOMPARE(session->status(), ConsoleStatus::connected());
    QSet<int> talking;
    for (const auto &line : m_console->lines())
        talking.insert(line.client);
    QCOMPARE(talking.size(), 1);
    // The ready connection's three lines, then the heartbeat: a query that leaves the game alone
    // (getTitleID pauses it).
    QCOMPARE(m_console->lines().size(), 4);
    QCOMPARE(m_console->lines().constLast().text, "getVersion\r"_ba);
}

void TestSysBotBase::unresolvableHostShowsResolverText()
{
    // In the test namespace every lookup fails at once; whatever the reason, the resolver's own
    // words reach the user.
    addrinfo *found = nullptr;
    const int rc = getaddrinfo("no-such-console.invalid", "6000", nullptr, &found);
    if (found)
        freeaddrinfo(found);
    QVERIFY(rc != 0);

    auto session = makeSession(m_console->port());
    session->setHost(u"no-such-console.invalid"_s);
    session->setEnabled(true);
    session->connect();
    QTRY_COMPARE_WITH_TIMEOUT(session->status().kind(), Kind::unreachable, 5000);
    QCOMPARE(session->status().message(), QString::fromLocal8Bit(gai_strerror(rc)));
}

QTEST_GUILESS_MAIN(TestSysBotBase)
#include "tst_sysbotbase.moc"
