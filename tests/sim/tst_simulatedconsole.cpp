#include "ConsoleScreen.h"
#include "SimulatedConsole.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QImage>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;
using tovrin::sim::ConsoleScreen;
using tovrin::sim::ControllerState;
using tovrin::sim::SimulatedConsole;

// How a screenshot on its way is cut into.
enum class Cut { clientAborts, clientCloses, connectionsDrop, consoleRestarts, consoleFreezes };
Q_DECLARE_METATYPE(Cut)

namespace {

constexpr int waitLimitMs = 5000;

// Spins the event loop that the console and the clients share until `done` holds, for at most
// waitLimitMs. QTRY_* sleeps 10 ms between checks, too coarse when timing the console's pace.
bool spinUntil(const std::function<bool()> &done, int limitMs = waitLimitMs)
{
    if (done())
        return true;
    QElapsedTimer clock;
    clock.start();
    QEventLoop loop;
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    QObject::connect(&tick, &QTimer::timeout, &loop, [&] {
        if (done() || clock.hasExpired(limitMs))
            loop.quit();
    });
    tick.start(1);
    loop.exec();
    return done();
}

// Waits until the socket holds at least `size` bytes, then takes all it holds, so a reply that
// should not be there shows up in the comparison.
QByteArray take(QTcpSocket &socket, qsizetype size)
{
    spinUntil([&] { return socket.bytesAvailable() >= size; });
    return socket.readAll();
}

// Takes what arrives until it holds `count` line feeds, for replies whose size is not known.
QByteArray takeLines(QTcpSocket &socket, int count)
{
    QByteArray bytes;
    spinUntil([&] {
        bytes += socket.readAll();
        return bytes.count('\n') >= count;
    });
    return bytes;
}

// Why a reply line is no screenshot, or empty when it is one: upper-case hex of a whole JPEG within
// the 2.x build's limit, of a picture of the console's screen.
QString screenshotFault(const QByteArray &line, std::optional<ConsoleScreen> *screen)
{
    if (line.isEmpty() || line.size() % 2 != 0)
        return u"%1 hex digits"_s.arg(line.size());
    const auto notHex = std::find_if_not(
        line.begin(), line.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); });
    if (notHex != line.end())
        return u"not upper-case hex at %1: 0x%2"_s.arg(notHex - line.begin()).arg(int(uchar(*notHex)), 0, 16);
    const QByteArray jpeg = QByteArray::fromHex(line);
    if (!jpeg.startsWith("\xFF\xD8") || !jpeg.endsWith("\xFF\xD9"))
        return u"no whole JPEG"_s;
    // A client's limits and its throughput are only tried by a screen of a real one's weight.
    if (jpeg.size() > ConsoleScreen::maxJpegBytes || jpeg.size() < 100'000)
        return u"%1 bytes of JPEG"_s.arg(jpeg.size());
    QImage image;
    if (!image.loadFromData(jpeg, "JPEG") || image.size() != QSize(ConsoleScreen::width, ConsoleScreen::height))
        return u"no %1x%2 picture"_s.arg(ConsoleScreen::width).arg(ConsoleScreen::height);
    *screen = ConsoleScreen::read(image);
    return *screen ? QString() : u"not the console's screen"_s;
}

std::unique_ptr<QTcpSocket> connectTo(quint16 port)
{
    auto socket = std::make_unique<QTcpSocket>();
    socket->connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    // The kernel completes the handshake for a listening socket, so blocking here cannot stall
    // the console; it accepts when the loop next runs.
    socket->waitForConnected(waitLimitMs);
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    return socket;
}

QByteArray repeated(const QByteArray &line, int times)
{
    QByteArray all;
    for (int i = 0; i < times; ++i)
        all += line;
    return all;
}

} // namespace

class TestSimulatedConsole : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void replies_data();
    void replies();
    void controller_data();
    void controller();
    void disconnectKeepsController();
    void echo();
    void pacing();
    void clientsAreServedIndependently();
    void recording();
    void partialLineStallsEveryone_data();
    void partialLineStallsEveryone();

    void sleeping();
    void closeAfterLines_data();
    void closeAfterLines();
    void refusing();
    void frozen();
    void restartAndDrop_data();
    void restartAndDrop();
    void byteByByte();
    void replyDelay();
    void unsolicited();

    void screenshot_data();
    void screenshot();
    void screenshotHoldsEveryLine_data();
    void screenshotHoldsEveryLine();
    void screenReply_data();
    void screenReply();
    void screenshotCut_data();
    void screenshotCut();
    void screenReadsOnlyOurs_data();
    void screenReadsOnlyOurs();

    void toolRejectsBadOptions_data();
    void toolRejectsBadOptions();
    void toolServesAndLogs();

private:
    std::unique_ptr<SimulatedConsole> m_sim;
};

void TestSimulatedConsole::init()
{
    m_sim = std::make_unique<SimulatedConsole>();
    // Most cases are about what happens, not when; the pace has its own cases.
    m_sim->setPaceMs(0);
    QVERIFY2(m_sim->listen(), qPrintable(m_sim->errorString()));
    QVERIFY(m_sim->port() != 0);
}

void TestSimulatedConsole::cleanup()
{
    m_sim.reset();
}

void TestSimulatedConsole::replies_data()
{
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("version");
    QTest::addColumn<quint64>("titleId");
    QTest::addColumn<bool>("noGame");

    const QString v = u"2.5"_s;
    const quint64 game = Q_UINT64_C(0x0100ABF008968000);
    QTest::addRow("getVersion") << "getVersion\n"_ba
                                << "2.5\n"_ba << v << game << false;
    QTest::addRow("getVersion CRLF") << "getVersion\r\n"_ba
                                     << "2.5\n"_ba << v << game << false;
    QTest::addRow("blanks around") << "  getVersion \r \r\n"_ba
                                   << "2.5\n"_ba << v << game << false;
    QTest::addRow("extra words") << "getVersion please\n"_ba
                                 << "2.5\n"_ba << v << game << false;
    QTest::addRow("older version") << "getVersion\n"_ba
                                   << "2.41\n"_ba << u"2.41"_s << game << false;
    QTest::addRow("title id") << "getTitleID\n"_ba
                              << "0100ABF008968000\n"_ba << v << game << false;
    QTest::addRow("title id padded") << "getTitleID\r\n"_ba
                                     << "0000000000000ABC\n"_ba << v << quint64 {0xabc} << false;
    QTest::addRow("no game") << "getTitleID\n"_ba
                             << "\n"_ba << v << game << true;
    QTest::addRow("older no game") << "getTitleID\n"_ba
                                   << "0000000000000000\n"_ba << v << quint64 {0} << false;
    QTest::addRow("two queries") << "getTitleID\ngetVersion\n"_ba
                                 << "0100ABF008968000\n2.5\n"_ba << v << game << false;

    const QList<QByteArray> silent = {
        "press A\n"_ba,
        "release A\r\n"_ba,
        "setStick LEFT 1 1\n"_ba,
        "detachController\n"_ba,
        "configure freezeRate 3\n"_ba,
        "configure mainLoopSleepTime 0\n"_ba,
        "\n"_ba,
        " \r \r\n"_ba,
        "press\tA\n"_ba,
        "getVersion\t\n"_ba,
        "GETVERSION\n"_ba,
        "getversion\n"_ba,
        "noSuchCommand\n"_ba,
    };
    for (const QByteArray &line : silent) {
        const QByteArray name = QByteArray(line).replace("\r", "\\r").replace("\n", "\\n").replace("\t", "\\t");
        QTest::addRow("silent %s", name.constData()) << line << QByteArray() << v << game << false;
    }
}

// Each case ends with a getVersion: its reply arrives after any reply to the lines before it,
// so the bytes received show exactly what those lines produced.
void TestSimulatedConsole::replies()
{
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, reply);
    QFETCH(QString, version);
    QFETCH(quint64, titleId);
    QFETCH(bool, noGame);

    m_sim->setVersion(version);
    m_sim->setTitleId(noGame ? std::nullopt : std::optional<quint64>(titleId));
    auto client = connectTo(m_sim->port());
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);

    client->write(sent + "getVersion\n");
    const QByteArray expected = reply + version.toUtf8() + '\n';
    QCOMPARE(take(*client, expected.size()), expected);
}

void TestSimulatedConsole::controller_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("state");
    QTest::addColumn<int>("changes");

    const QString centred = u" L=(0,0) R=(0,0)"_s;
    QTest::addRow("fresh") << ""_ba << u"detached held=-"_s + centred << 0;
    QTest::addRow("press attaches") << "press A\n"_ba << u"attached held=A"_s + centred << 1;
    QTest::addRow("press CRLF") << "press ZL\r\n"_ba << u"attached held=ZL"_s + centred << 1;
    QTest::addRow("unknown button is A") << "press FOO\n"_ba << u"attached held=A"_s + centred << 1;
    QTest::addRow("names are case-sensitive") << "press zl\n"_ba << u"attached held=A"_s + centred << 1;
    QTest::addRow("release unknown releases A")
        << "press A\npress B\nrelease FOO\n"_ba << u"attached held=B"_s + centred << 3;
    QTest::addRow("only real changes count")
        << "press A\npress A\nrelease B\n"_ba << u"attached held=A"_s + centred << 1;
    QTest::addRow("held names sorted") << "press ZL\npress DUP\npress A\n"_ba << u"attached held=A,DUP,ZL"_s + centred
                                       << 3;
    QTest::addRow("press wants one argument")
        << "press\npress A B\nrelease\n"_ba << u"detached held=-"_s + centred << 0;
    QTest::addRow("release attaches") << "release A\n"_ba << u"attached held=-"_s + centred << 1;
    QTest::addRow("stick clamped") << "setStick LEFT 40000 -40000\n"_ba << u"attached held=- L=(32767,-32767) R=(0,0)"_s
                                   << 1;
    QTest::addRow("stick minimum -32767")
        << "setStick RIGHT -32768 32767\n"_ba << u"attached held=- L=(0,0) R=(-32767,32767)"_s << 1;
    QTest::addRow("stick base 0") << "setStick LEFT 0x10 010\n"_ba << u"attached held=- L=(16,8) R=(0,0)"_s << 1;
    QTest::addRow("stick garbage") << "setStick RIGHT 12abc junk\n"_ba << u"attached held=- L=(0,0) R=(12,0)"_s << 1;
    QTest::addRow("stick wants three arguments")
        << "setStick LEFT 1\nsetStick LEFT 1 2 3\n"_ba << u"detached held=-"_s + centred << 0;
    QTest::addRow("unknown side ignored")
        << "setStick MIDDLE 9 9\nsetStick left 9 9\n"_ba << u"detached held=-"_s + centred << 0;
    QTest::addRow("detach keeps buttons and sticks")
        << "press B\nsetStick LEFT 100 -100\ndetachController\n"_ba << u"detached held=B L=(100,-100) R=(0,0)"_s << 3;
    QTest::addRow("attach centres, keeps buttons")
        << "press B\nsetStick LEFT 100 -100\nsetStick RIGHT 5 5\ndetachController\npress X\n"_ba
        << u"attached held=B,X"_s + centred << 5;
    QTest::addRow("kept buttons return on attach")
        << "press B\ndetachController\nsetStick RIGHT 7 -7\n"_ba << u"attached held=B L=(0,0) R=(7,-7)"_s << 3;
    QTest::addRow("detach attaches first")
        << "setStick LEFT 100 -100\ndetachController\ndetachController\n"_ba << u"detached held=-"_s + centred << 3;
    QTest::addRow("detach when detached") << "detachController\n"_ba << u"detached held=-"_s + centred << 0;
}

void TestSimulatedConsole::controller()
{
    QFETCH(QByteArray, script);
    QFETCH(QString, state);
    QFETCH(int, changes);

    QSignalSpy changed(m_sim.get(), &SimulatedConsole::controllerChanged);
    auto client = connectTo(m_sim->port());
    client->write(script + "getVersion\n");
    QCOMPARE(take(*client, 4), "2.5\n"_ba);

    QCOMPARE(m_sim->controller().describe(), state);
    QCOMPARE(changed.count(), changes);
    if (changes > 0)
        QCOMPARE(changed.constLast().constFirst().value<ControllerState>(), m_sim->controller());
}

// Lines sent just before a client goes are still handled, and what they did stays.
void TestSimulatedConsole::disconnectKeepsController()
{
    m_sim->setPaceMs(50);
    QSignalSpy gone(m_sim.get(), &SimulatedConsole::clientDisconnected);
    auto first = connectTo(m_sim->port());
    first->write("press A\nsetStick LEFT 0 32767\n");
    first->flush();
    first->disconnectFromHost();
    QVERIFY(spinUntil([&] { return gone.count() == 1; }));
    QCOMPARE(m_sim->controller().describe(), u"attached held=A L=(0,32767) R=(0,0)"_s);

    auto second = connectTo(m_sim->port());
    second->write("press B\ngetVersion\n");
    QCOMPARE(take(*second, 4), "2.5\n"_ba);
    QCOMPARE(m_sim->controller().describe(), u"attached held=A,B L=(0,32767) R=(0,0)"_s);
}

void TestSimulatedConsole::echo()
{
    auto a = connectTo(m_sim->port());
    auto b = connectTo(m_sim->port());
    QVERIFY(!m_sim->echoCommands());

    a->write("configure echoCommands 1\r\n");
    QCOMPARE(take(*a, 26), "configure echoCommands 1\r\n"_ba);
    QVERIFY(m_sim->echoCommands());

    // Global: another client gets its own lines back, after the reply, and not a's.
    b->write("getTitleID\n");
    QCOMPARE(take(*b, 28), "0100ABF008968000\ngetTitleID\n"_ba);

    a->write("getVersion\r\npress A\n\nconfigure echoCommands 0\ngetVersion\n");
    const QByteArray expected = "2.5\ngetVersion\r\npress A\n\n2.5\n"_ba;
    QCOMPARE(take(*a, expected.size()), expected);
    QVERIFY(!m_sim->echoCommands());

    b->write("getVersion\n");
    QCOMPARE(take(*b, 4), "2.5\n"_ba);
}

// One run through both paces, so the comparison doesn't depend on how busy the machine was
// between two runs.
void TestSimulatedConsole::pacing()
{
    SimulatedConsole sim;
    QCOMPARE(sim.paceMs(), 50);
    QVERIFY(sim.listen());
    auto client = connectTo(sim.port());
    const QByteArray five = repeated("getVersion\n"_ba, 5);
    const QByteArray fiveReplies = repeated("2.5\n"_ba, 5);
    QElapsedTimer clock;

    clock.start();
    client->write(five);
    QCOMPARE(take(*client, fiveReplies.size()), fiveReplies);
    const qint64 paced = clock.elapsed();

    client->write("configure mainLoopSleepTime 0\ngetVersion\n");
    QCOMPARE(take(*client, 4), "2.5\n"_ba);
    QCOMPARE(sim.paceMs(), 0);

    clock.start();
    client->write(five);
    QCOMPARE(take(*client, fiveReplies.size()), fiveReplies);
    const qint64 unpaced = clock.elapsed();

    // Four sleeps of 50 ms separate five lines.
    QVERIFY2(paced >= 150, qPrintable(u"paced %1 ms"_s.arg(paced)));
    QVERIFY2(unpaced < paced / 4, qPrintable(u"unpaced %1 ms, paced %2 ms"_s.arg(unpaced).arg(paced)));
}

void TestSimulatedConsole::clientsAreServedIndependently()
{
    m_sim->setPaceMs(50);
    QSignalSpy connected(m_sim.get(), &SimulatedConsole::clientConnected);
    QSignalSpy disconnected(m_sim.get(), &SimulatedConsole::clientDisconnected);
    auto one = connectTo(m_sim->port());
    auto two = connectTo(m_sim->port());
    QVERIFY(spinUntil([&] { return m_sim->clientCount() == 2; }));

    one->write(repeated("getVersion\n"_ba, 3));
    two->write(repeated("getTitleID\n"_ba, 3));
    QCOMPARE(take(*one, 12), repeated("2.5\n"_ba, 3));
    QCOMPARE(take(*two, 51), repeated("0100ABF008968000\n"_ba, 3));

    // One line per client per pass: two's lines don't wait for all of one's.
    const QList<SimulatedConsole::Line> lines = m_sim->lines();
    QCOMPARE(lines.size(), 6);
    QList<int> order;
    for (const auto &line : lines)
        order.append(line.client);
    QVERIFY2(order.indexOf(2) < order.lastIndexOf(1), qPrintable(QDebug::toString(order)));
    QList<qint64> oneAt;
    for (const auto &line : lines) {
        if (line.client == 1)
            oneAt.append(line.ms);
    }
    QVERIFY2(oneAt[1] - oneAt[0] >= 40 && oneAt[2] - oneAt[1] >= 40, qPrintable(QDebug::toString(oneAt)));

    one->disconnectFromHost();
    QVERIFY(spinUntil([&] { return disconnected.count() == 1; }));
    QCOMPARE(disconnected.constFirst().constFirst().toInt(), 1);
    QCOMPARE(m_sim->clientCount(), 1);
    QCOMPARE(m_sim->connectionsAccepted(), 2);
    QCOMPARE(connected.count(), 2);
    QCOMPARE(connected.at(1).constFirst().toInt(), 2);
}

void TestSimulatedConsole::recording()
{
    QSignalSpy received(m_sim.get(), &SimulatedConsole::lineReceived);
    auto client = connectTo(m_sim->port());
    client->write("getVersion\r\n\npress\tA\ngetTitleID\n");
    QCOMPARE(take(*client, 21), "2.5\n0100ABF008968000\n"_ba);

    const QList<QByteArray> texts = {"getVersion\r"_ba, ""_ba, "press\tA"_ba, "getTitleID"_ba};
    const QList<SimulatedConsole::Line> lines = m_sim->lines();
    QCOMPARE(lines.size(), texts.size());
    QCOMPARE(received.count(), texts.size());
    qint64 previous = 0;
    qint64 previousUs = 0;
    for (qsizetype i = 0; i < lines.size(); ++i) {
        QCOMPARE(lines[i].text, texts[i]);
        QCOMPARE(lines[i].client, 1);
        QVERIFY(lines[i].ms >= previous && lines[i].ms <= m_sim->elapsedMs());
        // The finer time is the same moment.
        QCOMPARE(lines[i].us / 1000, lines[i].ms);
        QVERIFY(lines[i].us >= previousUs);
        previous = lines[i].ms;
        previousUs = lines[i].us;
        QCOMPARE(received[i], (QVariantList {1, lines[i].ms, texts[i]}));
    }

    m_sim->clearLines();
    QVERIFY(m_sim->lines().isEmpty());
}

void TestSimulatedConsole::partialLineStallsEveryone_data()
{
    QTest::addColumn<bool>("completes");
    QTest::addRow("line completes") << true;
    QTest::addRow("client goes") << false;
}

void TestSimulatedConsole::partialLineStallsEveryone()
{
    QFETCH(bool, completes);

    QSignalSpy stalled(m_sim.get(), &SimulatedConsole::stalled);
    auto slow = connectTo(m_sim->port());
    auto other = connectTo(m_sim->port());
    slow->write("getVer");
    QVERIFY(spinUntil([&] { return stalled.count() == 1; }));
    QCOMPARE(stalled.constFirst().constFirst().toInt(), 1);

    QSignalSpy handled(m_sim.get(), &SimulatedConsole::lineReceived);
    other->write("getVersion\n");
    // Every byte is in the kernel, so one turn of the loop hands the line to the console, which
    // would answer it at once if nothing held the pass.
    QVERIFY(other->waitForBytesWritten(waitLimitMs));
    QCoreApplication::processEvents();
    QCOMPARE(handled.count(), 0);
    QCOMPARE(other->bytesAvailable(), 0);

    if (completes) {
        slow->write("sion\n");
        QCOMPARE(take(*slow, 4), "2.5\n"_ba);
    } else {
        slow->abort();
    }
    QCOMPARE(take(*other, 4), "2.5\n"_ba);
    QCOMPARE(m_sim->lines().size(), completes ? 2 : 1);
    // The held line comes after the one that held it.
    QCOMPARE(m_sim->lines().constLast().client, 2);
}

void TestSimulatedConsole::sleeping()
{
    m_sim->setSleeping(true);
    auto client = connectTo(m_sim->port());
    client->write("getVersion\ngetTitleID\npress A\n");
    QVERIFY(spinUntil([&] { return m_sim->lines().size() == 3; }));
    QVERIFY(m_sim->controller().isHeld("A"_L1));

    m_sim->setSleeping(false);
    client->write("getVersion\n");
    QCOMPARE(take(*client, 4), "2.5\n"_ba);
}

void TestSimulatedConsole::closeAfterLines_data()
{
    QTest::addColumn<int>("after");
    QTest::addColumn<QByteArray>("received");
    QTest::addRow("at once") << 0 << QByteArray();
    QTest::addRow("after one") << 1 << "2.5\n"_ba;
    QTest::addRow("after two") << 2 << "2.5\n2.5\n"_ba;
}

void TestSimulatedConsole::closeAfterLines()
{
    QFETCH(int, after);
    QFETCH(QByteArray, received);

    m_sim->setCloseAfterLines(after);
    QSignalSpy disconnected(m_sim.get(), &SimulatedConsole::clientDisconnected);
    auto client = connectTo(m_sim->port());
    QByteArray bytes;
    QObject::connect(client.get(), &QTcpSocket::readyRead, client.get(), [&] { bytes += client->readAll(); });
    client->write(repeated("getVersion\n"_ba, 3));

    QVERIFY(spinUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    bytes += client->readAll();
    QCOMPARE(bytes, received);
    QCOMPARE(m_sim->lines().size(), after);
    QVERIFY(spinUntil([&] { return disconnected.count() == 1; }));
    QCOMPARE(m_sim->connectionsAccepted(), 1);
}

void TestSimulatedConsole::refusing()
{
    auto before = connectTo(m_sim->port());
    QVERIFY(spinUntil([&] { return m_sim->clientCount() == 1; }));

    QVERIFY(m_sim->setRefusingConnections(true));
    auto refused = connectTo(m_sim->port());
    QVERIFY(spinUntil([&] { return refused->error() == QAbstractSocket::ConnectionRefusedError; }));

    // Connections made earlier carry on.
    before->write("getVersion\n");
    QCOMPARE(take(*before, 4), "2.5\n"_ba);

    QVERIFY2(m_sim->setRefusingConnections(false), qPrintable(m_sim->errorString()));
    auto after = connectTo(m_sim->port());
    QCOMPARE(after->state(), QAbstractSocket::ConnectedState);
    after->write("getVersion\n");
    QCOMPARE(take(*after, 4), "2.5\n"_ba);
    QCOMPARE(m_sim->connectionsAccepted(), 2);
}

void TestSimulatedConsole::frozen()
{
    auto before = connectTo(m_sim->port());
    before->write("press A\n");
    QVERIFY(spinUntil([&] { return m_sim->controller().isHeld(QLatin1StringView("A")); }));

    m_sim->setFrozen(true);
    // A stopped process neither reads, answers nor takes new connections, but the kernel still
    // completes their handshakes.
    before->write("getVersion\nrelease A\n");
    auto during = connectTo(m_sim->port());
    QCOMPARE(during->state(), QAbstractSocket::ConnectedState);
    during->write("press B\ngetTitleID\n");
    QSignalSpy accepted(m_sim.get(), &SimulatedConsole::clientConnected);
    QSignalSpy handled(m_sim.get(), &SimulatedConsole::lineReceived);
    // Every byte is in the kernel, so one turn of the loop would hand it to a running console.
    QVERIFY(before->waitForBytesWritten(waitLimitMs) && during->waitForBytesWritten(waitLimitMs));
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(accepted.count(), 0);
    QCOMPARE(handled.count(), 0);
    QVERIFY(m_sim->controller().isHeld(QLatin1StringView("A")));

    // Thawed, it takes what waited, in order, and answers both.
    m_sim->setFrozen(false);
    QCOMPARE(take(*before, 4), "2.5\n"_ba);
    QCOMPARE(take(*during, 17), "0100ABF008968000\n"_ba);
    QCOMPARE(m_sim->controller().heldButtons(), QStringList {u"B"_s});
    QCOMPARE(m_sim->connectionsAccepted(), 2);
}

void TestSimulatedConsole::restartAndDrop_data()
{
    QTest::addColumn<bool>("restart");
    QTest::addColumn<QString>("after");
    QTest::addColumn<int>("pace");
    QTest::addRow("restart") << true << u"detached held=- L=(0,0) R=(0,0)"_s
                             << tovrin::sim::CommandInterpreter::defaultPaceMs;
    QTest::addRow("drop") << false << u"attached held=A L=(0,0) R=(0,0)"_s << 0;
}

void TestSimulatedConsole::restartAndDrop()
{
    QFETCH(bool, restart);
    QFETCH(QString, after);
    QFETCH(int, pace);
    m_sim->setVersion(u"3.33"_s);
    auto client = connectTo(m_sim->port());
    client->write("configure mainLoopSleepTime 0\npress A\n");
    QVERIFY(spinUntil([&] { return m_sim->controller().isHeld(QLatin1StringView("A")); }));

    QSignalSpy gone(m_sim.get(), &SimulatedConsole::clientDisconnected);
    if (restart)
        m_sim->restart();
    else
        m_sim->dropConnections();
    QCOMPARE(gone.count(), 1);
    QVERIFY(spinUntil([&] { return client->state() == QAbstractSocket::UnconnectedState; }));
    QCOMPARE(m_sim->controller().describe(), after);
    QCOMPARE(m_sim->paceMs(), pace);
    // The console is still the same console, and takes new clients.
    auto next = connectTo(m_sim->port());
    next->write("getVersion\n");
    QCOMPARE(take(*next, 5), "3.33\n"_ba);
}

void TestSimulatedConsole::byteByByte()
{
    m_sim->setByteByByte(true);
    auto client = connectTo(m_sim->port());
    QSignalSpy reads(client.get(), &QTcpSocket::readyRead);
    client->write("getTitleID\n");
    QCOMPARE(take(*client, 17), "0100ABF008968000\n"_ba);
    QVERIFY2(reads.count() > 1, qPrintable(QString::number(reads.count())));
}

void TestSimulatedConsole::replyDelay()
{
    constexpr int delayMs = 300;
    m_sim->setReplyDelayMs(delayMs);
    auto client = connectTo(m_sim->port());
    QElapsedTimer clock;
    clock.start();
    client->write("getVersion\npress A\n");

    // The console goes on handling input while the reply waits.
    QVERIFY(spinUntil([&] { return m_sim->controller().isHeld("A"_L1); }));
    QCOMPARE(client->bytesAvailable(), 0);
    QCOMPARE(take(*client, 4), "2.5\n"_ba);
    QVERIFY(clock.elapsed() >= delayMs);
}

void TestSimulatedConsole::unsolicited()
{
    m_sim->setUnsolicitedOnConnect("hello\n"_ba);
    auto one = connectTo(m_sim->port());
    auto two = connectTo(m_sim->port());
    QVERIFY(spinUntil([&] { return m_sim->clientCount() == 2; }));

    QCOMPARE(m_sim->sendToAll("ping\n"_ba), 2);
    QVERIFY(m_sim->sendToClient(2, "only two\n"_ba));
    QVERIFY(!m_sim->sendToClient(3, "nobody\n"_ba));

    one->write("getVersion\n");
    two->write("getVersion\n");
    QCOMPARE(take(*one, 15), "hello\nping\n2.5\n"_ba);
    QCOMPARE(take(*two, 24), "hello\nping\nonly two\n2.5\n"_ba);
}

void TestSimulatedConsole::screenshot_data()
{
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QByteArray>("peek");
    QTest::addColumn<QStringList>("held");
    QTest::addColumn<QList<int>>("sticks");

    const QByteArray peek = "pixelPeek\n"_ba;
    QTest::addRow("nothing held") << ""_ba << peek << QStringList() << QList<int> {0, 0, 0, 0};
    QTest::addRow("buttons") << "press A\npress ZL\npress DRIGHT\npress CAPTURE\n"_ba << peek
                             << QStringList {u"A"_s, u"CAPTURE"_s, u"DRIGHT"_s, u"ZL"_s} << QList<int> {0, 0, 0, 0};
    QByteArray everyButton;
    QStringList everyName;
    for (const QLatin1StringView name : ControllerState::buttonNames) {
        everyButton += "press " + QByteArrayView(name.data(), name.size()) + '\n';
        everyName.append(name);
    }
    everyName.sort();
    QTest::addRow("every button") << everyButton << peek << everyName << QList<int> {0, 0, 0, 0};
    QTest::addRow("sticks at the ends") << "setStick LEFT -32767 32767\nsetStick RIGHT 32767 -32768\n"_ba << peek
                                        << QStringList() << QList<int> {-32767, 32767, 32767, -32767};
    QTest::addRow("released and moved, CRLF")
        << "press B\npress X\nrelease B\nsetStick RIGHT 0x100 -12345\n"_ba
        << "pixelPeek\r\n"_ba << QStringList {u"X"_s} << QList<int> {0, 0, 256, -12345};
}

// Two screens in a row: each is a whole JPEG of the screen, read back after its round trip through
// JPEG and hex, and the frame counter moves.
void TestSimulatedConsole::screenshot()
{
    QFETCH(QByteArray, script);
    QFETCH(QByteArray, peek);
    QFETCH(QStringList, held);
    QFETCH(QList<int>, sticks);

    m_sim->setScreenshotMs(0);
    auto client = connectTo(m_sim->port());
    client->write(script + peek + peek);
    const QByteArrayList lines = takeLines(*client, 2).split('\n');
    QCOMPARE(lines.size(), 3);
    QVERIFY2(lines[2].isEmpty(), "bytes after the second screenshot");

    for (quint32 frame = 1; frame <= 2; ++frame) {
        std::optional<ConsoleScreen> screen;
        const QString fault = screenshotFault(lines[frame - 1], &screen);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(screen->frame, frame);
        ControllerState shown;
        shown.buttons = screen->buttons;
        QCOMPARE(shown.heldButtons(), held);
        QCOMPARE((QList<int> {screen->leftX, screen->leftY, screen->rightX, screen->rightY}), sticks);
    }
    QCOMPARE(m_sim->queries("pixelPeek"), 2);
    QCOMPARE(m_sim->screenFrame(), 2U);
}

void TestSimulatedConsole::screenshotHoldsEveryLine_data()
{
    QTest::addColumn<int>("screenshotMs");
    QTest::addColumn<bool>("oneClient");
    QTest::addColumn<QStringList>("events");

    const QStringList twoClients = {u"c1 pixelPeek"_s, u"c1 sent 1"_s, u"c2 getTitleID"_s, u"c1 getVersion"_s};
    QTest::addRow("2.x, sent at once") << 0 << false << twoClients;
    QTest::addRow("2.x, 300 ms") << 300 << false << twoClients;
    QTest::addRow("3.x, 300 ms") << 300 << true << QStringList {u"c1 pixelPeek"_s, u"c1 sent 1"_s, u"c1 getVersion"_s};
}

// Lines of both clients wait while the console is stopped, so one pass finds them all: the
// screenshot holds the rest of that pass and the next, the other client's line and its own.
void TestSimulatedConsole::screenshotHoldsEveryLine()
{
    QFETCH(int, screenshotMs);
    QFETCH(bool, oneClient);
    QFETCH(QStringList, events);

    m_sim->setScreenshotMs(screenshotMs);
    m_sim->setServesOneClient(oneClient);
    auto peeker = connectTo(m_sim->port());
    std::unique_ptr<QTcpSocket> other = oneClient ? nullptr : connectTo(m_sim->port());
    QVERIFY(spinUntil([&] { return m_sim->clientCount() == (oneClient ? 1 : 2); }));

    QObject scope;
    QStringList seen;
    connect(m_sim.get(), &SimulatedConsole::lineReceived, &scope,
        [&](int client, qint64, const QByteArray &line) { seen << u"c%1 "_s.arg(client) + QString::fromLatin1(line); });
    connect(m_sim.get(), &SimulatedConsole::screenshotSent, &scope,
        [&](int client, quint32 frame) { seen << u"c%1 sent %2"_s.arg(client).arg(frame); });

    m_sim->setFrozen(true);
    peeker->write("pixelPeek\ngetVersion\n");
    QVERIFY(peeker->waitForBytesWritten(waitLimitMs));
    if (other) {
        other->write("getTitleID\n");
        QVERIFY(other->waitForBytesWritten(waitLimitMs));
    }
    QElapsedTimer clock;
    clock.start();
    m_sim->setFrozen(false);

    const QByteArrayList replies = takeLines(*peeker, 2).split('\n');
    const qint64 replyMs = clock.elapsed();
    QCOMPARE(replies.size(), 3);
    std::optional<ConsoleScreen> screen;
    const QString fault = screenshotFault(replies[0], &screen);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(screen->frame, 1U);
    QCOMPARE(replies[1], "2.5"_ba);
    if (other)
        QCOMPARE(take(*other, 17), "0100ABF008968000\n"_ba);
    QVERIFY(spinUntil([&] { return seen.size() == events.size(); }));
    QCOMPARE(seen, events);

    // No line before the screenshot's time was up, from the console's clock and the client's.
    QVERIFY2(replyMs >= screenshotMs, qPrintable(u"reply after %1 ms"_s.arg(replyMs)));
    const QList<SimulatedConsole::Line> lines = m_sim->lines();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qint64 afterUs = lines[i].us - lines[0].us;
        QVERIFY2(afterUs >= screenshotMs * 1000,
            qPrintable(u"%1 after %2 us"_s.arg(QString::fromLatin1(lines[i].text)).arg(afterUs)));
    }
    QVERIFY(!m_sim->isSendingScreenshot());
}

void TestSimulatedConsole::screenReply_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("sent");

    QTest::addRow("garbled") << "0123ZZ\n"_ba << true;
    QTest::addRow("cut short, no line end")
        << ConsoleScreen::showing(7, ControllerState()).toJpeg().toHex().toUpper().first(1001) << true;
    QTest::addRow("empty line") << "\n"_ba << true;
    QTest::addRow("nothing") << QByteArray() << false;
}

// A test's own bytes go out in place of the screen, exactly, and draw no frame.
void TestSimulatedConsole::screenReply()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, sent);

    m_sim->setScreenshotMs(0);
    m_sim->setScreenReply(bytes);
    QSignalSpy screenshots(m_sim.get(), &SimulatedConsole::screenshotSent);
    auto client = connectTo(m_sim->port());
    client->write("pixelPeek\ngetVersion\n");
    const QByteArray expected = bytes + "2.5\n";
    QCOMPARE(take(*client, expected.size()), expected);
    QCOMPARE(screenshots.count(), sent ? 1 : 0);
    if (sent)
        QCOMPARE(screenshots.constFirst(), (QVariantList {1, 0U}));

    m_sim->setScreenReply(std::nullopt);
    client->write("pixelPeek\n");
    std::optional<ConsoleScreen> screen;
    const QByteArray line = takeLines(*client, 1);
    const QString fault = screenshotFault(line.chopped(1), &screen);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(screen->frame, 1U);
}

void TestSimulatedConsole::screenshotCut_data()
{
    QTest::addColumn<Cut>("cut");
    QTest::addColumn<bool>("completes");
    QTest::addColumn<bool>("waiterStays");

    QTest::addRow("client aborts") << Cut::clientAborts << false << true;
    QTest::addRow("client closes") << Cut::clientCloses << false << true;
    QTest::addRow("connections drop") << Cut::connectionsDrop << false << false;
    QTest::addRow("console restarts") << Cut::consoleRestarts << false << false;
    QTest::addRow("console freezes") << Cut::consoleFreezes << true << true;
}

// A screenshot cut into mid-way: the rest of it goes with its connection, or after a freeze, and
// either way the console serves lines again.
void TestSimulatedConsole::screenshotCut()
{
    QFETCH(Cut, cut);
    QFETCH(bool, completes);
    QFETCH(bool, waiterStays);

    // Far longer than any cut takes, so a console still held by it shows; one that completes
    // need not take as long.
    const int screenshotMs = completes ? 300 : 3000;
    m_sim->setScreenshotMs(screenshotMs);
    QSignalSpy screenshots(m_sim.get(), &SimulatedConsole::screenshotSent);
    auto peeker = connectTo(m_sim->port());
    auto waiter = connectTo(m_sim->port());
    peeker->write("pixelPeek\n");
    QVERIFY(spinUntil([&] { return peeker->bytesAvailable() > 0; }));
    QVERIFY(m_sim->isSendingScreenshot());
    waiter->write("getVersion\n");
    QVERIFY(waiter->waitForBytesWritten(waitLimitMs));

    switch (cut) {
    case Cut::clientAborts:
        peeker->abort();
        break;
    case Cut::clientCloses:
        peeker->disconnectFromHost();
        break;
    case Cut::connectionsDrop:
        m_sim->dropConnections();
        break;
    case Cut::consoleRestarts:
        m_sim->restart();
        break;
    case Cut::consoleFreezes:
        m_sim->setFrozen(true);
        QCoreApplication::processEvents();
        m_sim->setFrozen(false);
        break;
    }

    if (completes) {
        QByteArray reply = takeLines(*peeker, 1);
        std::optional<ConsoleScreen> screen;
        const QString fault = screenshotFault(reply.chopped(1), &screen);
        QVERIFY2(fault.isEmpty(), qPrintable(fault));
        QCOMPARE(screenshots.count(), 1);
    }
    if (waiterStays) {
        QCOMPARE(take(*waiter, 4), "2.5\n"_ba);
        const QList<SimulatedConsole::Line> lines = m_sim->lines();
        QCOMPARE(lines.size(), 2);
        // Served once the screenshot was sent or gone, not when its time would have run out.
        if (!completes)
            QVERIFY2(lines[1].us - lines[0].us < screenshotMs * 1000, qPrintable(QString::number(lines[1].us)));
    } else {
        QVERIFY(spinUntil([&] { return waiter->state() == QAbstractSocket::UnconnectedState; }));
    }
    QCOMPARE(screenshots.count(), completes ? 1 : 0);
    QVERIFY(spinUntil([&] { return !m_sim->isSendingScreenshot(); }));

    auto next = connectTo(m_sim->port());
    next->write("getVersion\n");
    QCOMPARE(take(*next, 4), "2.5\n"_ba);
}

void TestSimulatedConsole::screenReadsOnlyOurs_data()
{
    QTest::addColumn<QImage>("image");

    const ConsoleScreen shown {123456789, 0x2A5, -32767, 32767, 1, -1};
    const QImage ours = shown.draw();
    QVERIFY(ConsoleScreen::read(ours) == shown);

    QImage grey(ConsoleScreen::width, ConsoleScreen::height, QImage::Format_RGB32);
    grey.fill(Qt::gray);
    QTest::addRow("flat grey") << grey;
    QTest::addRow("another size") << ours.copy(0, 0, ConsoleScreen::width, ConsoleScreen::height - 16);
    QTest::addRow("game icon") << QImage::fromData(tovrin::sim::CommandInterpreter::iconOf(1));
    // ConsoleScreen's cells are 32 pixels square, in rows from (128, 32): the signature, the frame,
    // its inverse, the buttons, the sticks. Each case spoils the middle of one, where it is read.
    const auto spoiled = [&](int row, int column, QColor colour) {
        QImage image = ours.copy();
        const QPoint middle(128 + column * 32 + 8, 32 + row * 32 + 8);
        for (int y = middle.y(); y < middle.y() + 16; ++y) {
            for (int x = middle.x(); x < middle.x() + 16; ++x)
                image.setPixelColor(x, y, colour);
        }
        return image;
    };
    QTest::addRow("signature bit") << spoiled(0, 0, Qt::black);
    QTest::addRow("frame bit, inverse kept") << spoiled(1, 31, Qt::black);
    QTest::addRow("cell half lit") << spoiled(2, 0, QColor(128, 128, 128));
    QTest::addRow("no such button") << spoiled(3, 0, Qt::white);
}

// A picture that is not our screen, or one damaged in a cell, reads as nothing rather than as a
// wrong frame.
void TestSimulatedConsole::screenReadsOnlyOurs()
{
    QFETCH(QImage, image);
    QVERIFY(!image.isNull());
    QVERIFY(!ConsoleScreen::read(image));
}

void TestSimulatedConsole::toolRejectsBadOptions_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("exitCode");

    QTest::addRow("unknown option") << QStringList {u"--bogus"_s} << 2;
    QTest::addRow("missing value") << QStringList {u"--pace-ms"_s} << 2;
    QTest::addRow("pace not a number") << QStringList {u"--pace-ms"_s, u"fast"_s} << 2;
    QTest::addRow("negative delay") << QStringList {u"--reply-delay-ms"_s, u"-5"_s} << 2;
    QTest::addRow("negative screenshot time") << QStringList {u"--screenshot-ms"_s, u"-1"_s} << 2;
    QTest::addRow("listen without port") << QStringList {u"--listen"_s, u"127.0.0.1"_s} << 2;
    QTest::addRow("listen port too big") << QStringList {u"--listen"_s, u"127.0.0.1:70000"_s} << 2;
    QTest::addRow("listen on a name") << QStringList {u"--listen"_s, u"console:6000"_s} << 2;
    QTest::addRow("title id not hex") << QStringList {u"--title-id"_s, u"XYZ"_s} << 2;
    QTest::addRow("title id too long") << QStringList {u"--title-id"_s, u"0100ABF0089680001"_s} << 2;
    QTest::addRow("title id and no game") << QStringList {u"--title-id"_s, u"1"_s, u"--no-game"_s} << 2;
    QTest::addRow("close after 0") << QStringList {u"--close-after"_s, u"0"_s} << 2;
    QTest::addRow("both closes") << QStringList {u"--close-after"_s, u"2"_s, u"--close-at-once"_s} << 2;
    QTest::addRow("stray argument") << QStringList {u"6000"_s} << 2;
    QTest::addRow("port in use") << QStringList {u"--listen"_s, u"127.0.0.1:%busy"_s} << 1;
}

void TestSimulatedConsole::toolRejectsBadOptions()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, exitCode);

    QTcpServer holder;
    QVERIFY(holder.listen(QHostAddress(QHostAddress::LocalHost)));
    arguments.replaceInStrings(u"%busy"_s, QString::number(holder.serverPort()));

    QProcess tool;
    tool.start(QStringLiteral(TOVRIN_CONSOLE_SIM_PATH), arguments);
    QVERIFY(tool.waitForFinished(waitLimitMs));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), exitCode);
    QVERIFY(tool.readAllStandardError().startsWith("tovrin-console-sim: "));
    QVERIFY(tool.readAllStandardOutput().isEmpty());
}

void TestSimulatedConsole::toolServesAndLogs()
{
    QProcess tool;
    tool.start(QStringLiteral(TOVRIN_CONSOLE_SIM_PATH),
        {u"--listen"_s, u"127.0.0.1:0"_s, u"--version"_s, u"9.9"_s, u"--pace-ms"_s, u"0"_s, u"--unsolicited"_s,
            u"hi\\n"_s, u"--screenshot-ms"_s, u"40"_s});
    QVERIFY(tool.waitForStarted(waitLimitMs));
    QByteArray banner;
    const QRegularExpression portPattern(u"listening on 127\\.0\\.0\\.1:(\\d+) .*, screenshots (\\d+) ms"_s);
    QRegularExpressionMatch match;
    QVERIFY(spinUntil([&] {
        banner += tool.readAllStandardError();
        match = portPattern.match(QString::fromUtf8(banner));
        return match.hasMatch();
    }));

    QCOMPARE(match.captured(2), u"40"_s);

    auto client = connectTo(static_cast<quint16>(match.captured(1).toUInt()));
    QCOMPARE(client->state(), QAbstractSocket::ConnectedState);
    client->write("press A\ngetVersion\r\npixelPeek\n");
    const QByteArray replies = takeLines(*client, 3);
    QVERIFY(replies.startsWith("hi\n9.9\n"_ba));
    std::optional<ConsoleScreen> screen;
    const QString fault = screenshotFault(replies.sliced(7).chopped(1), &screen);
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
    QCOMPARE(screen->buttons, 1U);
    client->disconnectFromHost();

    QByteArray out;
    QVERIFY(spinUntil([&] {
        out += tool.readAllStandardOutput();
        return out.contains("disconnected\n");
    }));
    tool.terminate();
    QVERIFY(tool.waitForFinished(waitLimitMs));
    QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
    QCOMPARE(tool.exitCode(), 0);

    QStringList events;
    const QRegularExpression stamped(u"^\\d+ (.*)$"_s);
    for (const QByteArray &line : out.split('\n')) {
        if (line.isEmpty())
            continue;
        const QRegularExpressionMatch event = stamped.match(QString::fromUtf8(line));
        QVERIFY2(event.hasMatch(), line.constData());
        events.append(event.captured(1));
    }
    const QStringList expected = {
        u"c1 connected"_s,
        u"c1 | press A"_s,
        u"state attached held=A L=(0,0) R=(0,0)"_s,
        u"c1 | getVersion\\r"_s,
        u"c1 | pixelPeek"_s,
        u"c1 sent screen 1"_s,
        u"c1 disconnected"_s,
    };
    QCOMPARE(events, expected);
}

QTEST_GUILESS_MAIN(TestSimulatedConsole)
#include "tst_simulatedconsole.moc"
