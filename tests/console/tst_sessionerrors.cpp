#include "NetnsFixture.h"
#include "console/SysBotBase.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>

using namespace tovrin;
using namespace Qt::StringLiterals;
using Kind = ConsoleStatus::Kind;

namespace {

const QString unreachable = u"连不到游戏机：确认电脑和游戏机连着同一个 Wi-Fi"_s;
const QString timedOut = u"连接超时：游戏机可能休眠或不在这个网络"_s;
const QString refused = u"连接被拒绝：sys-botbase 没在运行"_s;

// How the test's namespace leads to the host.
enum class Path { noRoute, unreachableRoute, deadNeighbour };

// The errno a plain connection to host:6000 fails with (a short time limit stands in for ETIMEDOUT),
// so each row is known to test the failure it names.
int connectErrno(const QString &host)
{
    TcpConnection::Options options;
    options.connectTimeoutMs = 1000;
    TcpConnection connection(host, 6000, options);
    int code = 0;
    QObject::connect(&connection, &TcpConnection::stateChanged, &connection,
        [&code](TcpConnection::State, const ConnectionError *error) {
            if (error)
                code = error->code;
        });
    connection.start();
    if (!QTest::qWaitFor([&] { return code != 0; }, 5000))
        return 0;
    return code;
}

} // namespace

// The session's messages for what the network does, made to happen for real in a namespace of
// the test's own.
class TestSessionErrors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void failureMessage_data();
    void failureMessage();
    void recoversAfterConsoleGoes();

private:
    std::unique_ptr<SysBotBase> makeSession(const QString &host);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QSettings> m_settings;
};

void TestSessionErrors::init()
{
    if (const QString why = test::ownNetworkNamespaceProblem(); !why.isEmpty())
        QSKIP(qPrintable(why));
    m_dir = std::make_unique<QTemporaryDir>();
    m_settings = std::make_unique<QSettings>(m_dir->filePath(u"tovrin.conf"_s), QSettings::IniFormat);
}

void TestSessionErrors::cleanup()
{
    m_settings.reset();
    m_dir.reset();
}

std::unique_ptr<SysBotBase> TestSessionErrors::makeSession(const QString &host)
{
    auto session = std::make_unique<SysBotBase>(*m_settings, SysBotBase::Options {6000, m_dir->path()});
    session->setHost(host);
    session->setEnabled(true);
    return session;
}

void TestSessionErrors::failureMessage_data()
{
    QTest::addColumn<Path>("path");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("errnoValue");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("minMs");

    QTest::addRow("no route") << Path::noRoute << u"10.55.0.5"_s << ENETUNREACH << unreachable << 0;
    QTest::addRow("unreachable route") << Path::unreachableRoute << u"10.66.0.5"_s << EHOSTUNREACH << unreachable << 0;
    // The session's connect timeout is 3 s; a coarse timer may fire a little early.
    QTest::addRow("nothing answers") << Path::deadNeighbour << u"10.77.4.9"_s << ETIMEDOUT << timedOut << 2500;
}

void TestSessionErrors::failureMessage()
{
    QFETCH(Path, path);
    QFETCH(QString, host);
    QFETCH(int, errnoValue);
    QFETCH(QString, message);
    QFETCH(int, minMs);

    std::unique_ptr<test::PeerNamespace> peer;
    std::unique_ptr<test::VethPair> veth;
    if (path == Path::unreachableRoute) {
        QCOMPARE(test::ip({u"route"_s, u"add"_s, u"unreachable"_s, u"10.66.0.0/24"_s}), QString());
    } else if (path == Path::deadNeighbour) {
        // Frames for the host go to a MAC nobody has, so its SYNs vanish; no ARP timing involved.
        peer = std::make_unique<test::PeerNamespace>();
        veth = std::make_unique<test::VethPair>(u"en0"_s, *peer);
        QVERIFY2(veth->isValid(), qPrintable(veth->error()));
        QCOMPARE(test::ip({u"addr"_s, u"add"_s, u"10.77.4.2/24"_s, u"dev"_s, u"en0"_s}), QString());
        QCOMPARE(test::ip({u"neigh"_s, u"add"_s, host, u"lladdr"_s, u"02:00:00:00:00:09"_s, u"dev"_s, u"en0"_s,
                     u"nud"_s, u"permanent"_s}),
            QString());
    }
    const auto undoRoute = qScopeGuard([path] {
        if (path == Path::unreachableRoute)
            test::ip({u"route"_s, u"del"_s, u"unreachable"_s, u"10.66.0.0/24"_s});
    });

    QCOMPARE(connectErrno(host), errnoValue);

    const auto session = makeSession(host);
    QElapsedTimer clock;
    clock.start();
    session->connect();
    QTRY_COMPARE_WITH_TIMEOUT(session->status().kind(), Kind::unreachable, 10000);
    QCOMPARE(session->status().message(), message);
    QVERIFY2(clock.elapsed() >= minMs, qPrintable(QString::number(clock.elapsed())));
}

// Connected across a veth pair; the console goes away (closed, then refused) and comes back.
void TestSessionErrors::recoversAfterConsoleGoes()
{
    test::PeerNamespace peer;
    test::VethPair veth(u"en0"_s, peer);
    QVERIFY2(veth.isValid(), qPrintable(veth.error()));
    QCOMPARE(test::ip({u"addr"_s, u"add"_s, u"10.77.3.2/24"_s, u"dev"_s, u"en0"_s}), QString());
    QCOMPARE(peer.ip({u"addr"_s, u"add"_s, u"10.77.3.1/24"_s, u"dev"_s, test::VethPair::peerName}), QString());
    const QStringList consoleArgs {
        u"--listen"_s, u"10.77.3.1:6000"_s, u"--pace-ms"_s, u"0"_s, u"--version"_s, u"2.7"_s};
    QProcess *console = peer.start(QStringLiteral(TOVRIN_CONSOLE_SIM_PATH), consoleArgs, "listening on");
    QVERIFY2(console, qPrintable(peer.error()));

    const auto session = makeSession(u"10.77.3.1"_s);
    session->connect();
    QTRY_COMPARE_WITH_TIMEOUT(session->status().kind(), Kind::connected, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(session->version(), u"2.7"_s, 5000);

    peer.stop(console);
    QTRY_COMPARE_WITH_TIMEOUT(session->status(), ConsoleStatus::unreachable(refused), 8000);

    QVERIFY2(
        peer.start(QStringLiteral(TOVRIN_CONSOLE_SIM_PATH), consoleArgs, "listening on"), qPrintable(peer.error()));
    // Retries come every 1.5 s.
    QTRY_COMPARE_WITH_TIMEOUT(session->status().kind(), Kind::connected, 8000);
}

int main(int argc, char *argv[])
{
    // Before any thread exists, so every thread of the test shares the namespace.
    tovrin::test::enterOwnNetworkNamespace();
    QCoreApplication app(argc, argv);
    TestSessionErrors test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_sessionerrors.moc"
