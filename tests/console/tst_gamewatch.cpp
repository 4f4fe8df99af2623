// Which game the console runs: what the answers say, and when the watch asks (only while input
// rests, at most every interval, the title and icon once per change).
#include "SimulatedConsole.h"
#include "console/GameWatch.h"
#include "console/SysBotBase.h"
#include "model/PadState.h"

#include <QBuffer>
#include <QImage>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace tovrin;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

constexpr GameWatchTiming quick {400ms, 150ms};

QByteArray jpeg()
{
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(Qt::red);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "JPEG");
    return bytes;
}

// A session linked to the simulated console on loopback, its pad and the watch.
struct Rig
{
    Rig()
    {
        console.setPaceMs(0);
        console.listen();
        settings.setValue(u"switchHost"_s, u"127.0.0.1"_s);
        SysBotBaseOptions options {console.port(), dir.path()};
        options.timers.heartbeatInterval = 300ms;
        session = std::make_unique<SysBotBase>(settings, options);
        pad = std::make_unique<PadState>(*session);
        rest = std::make_unique<PadRest>(*pad);
        watch = std::make_unique<GameWatch>(*session, *rest, quick);
        session->setEnabled(true);
        session->connect();
    }

    // Waits for that many heartbeats: time enough for the watch to have asked, had it wanted to.
    bool heartbeats(int count)
    {
        QSignalSpy answered(session.get(), &SysBotBase::heartbeatAnswered);
        return QTest::qWaitFor([&] { return answered.count() >= count; }, 10000);
    }

    QTemporaryDir dir;
    sim::SimulatedConsole console;
    QSettings settings {dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat};
    std::unique_ptr<SysBotBase> session;
    std::unique_ptr<PadState> pad;
    std::unique_ptr<PadRest> rest;
    std::unique_ptr<GameWatch> watch;
};

} // namespace

class TestGameWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void names_data();
    void names();
    void titles_data();
    void titles();
    void icons();
    void followsTheGame();
    void asksNothingWhileInputIsHeld();
    void noGameAsksNoTitle();
};

void TestGameWatch::names_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("name");
    QTest::newRow("a name") << "Sim Quest"_ba << u"Sim Quest"_s;
    QTest::newRow("in the console's language") << "模拟冒险"_ba << u"模拟冒险"_s;
    QTest::newRow("control characters and runs of space") << "Sim\x01Quest\t 2"_ba << u"Sim Quest 2"_s;
    QTest::newRow("no game") << "nsGetApplicationControlData() failed: 0x1f4"_ba << QString();
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("long names are cut") << QByteArray(600, 'n') << QString(128, u'n');
}

void TestGameWatch::names()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, name);
    QCOMPARE(GameWatch::nameFrom(answer).value_or(QString()), name);
}

void TestGameWatch::titles_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<QString>("title");
    QTest::newRow("as the console sends it") << "0100ABF008968000"_ba << u"0100ABF008968000"_s;
    QTest::newRow("lower case, 0x") << "0x0100abf008968000"_ba << u"0100ABF008968000"_s;
    QTest::newRow("leading zeros left out") << "100ABF008968000"_ba << u"0100ABF008968000"_s;
    QTest::newRow("sixteen zeros: none") << "0000000000000000"_ba << QString();
    QTest::newRow("empty: none") << QByteArray() << QString();
    QTest::newRow("too long") << "0100ABF0089680001"_ba << QString();
    QTest::newRow("not hex") << "0100ABF00896800G"_ba << QString();
}

void TestGameWatch::titles()
{
    QFETCH(QByteArray, answer);
    QFETCH(QString, title);
    QCOMPARE(GameWatch::titleFrom(answer), title);
}

void TestGameWatch::icons()
{
    const QByteArray image = jpeg();
    const QByteArray hex = image.toHex().toUpper();
    QCOMPARE(GameWatch::jpegFrom(hex, GameWatch::maxIconBytes), image);
    QCOMPARE(GameWatch::jpegFrom(image.toHex(), GameWatch::maxIconBytes), image);
    // Cut short (no end marker), garbled, of odd length, or larger than the console sends.
    QVERIFY(GameWatch::jpegFrom(hex.chopped(4), GameWatch::maxIconBytes).isEmpty());
    QByteArray garbled = hex;
    garbled[10] = 'Z';
    QVERIFY(GameWatch::jpegFrom(garbled, GameWatch::maxIconBytes).isEmpty());
    QVERIFY(GameWatch::jpegFrom(hex.chopped(1), GameWatch::maxIconBytes).isEmpty());
    QVERIFY(GameWatch::jpegFrom(hex, image.size() - 1).isEmpty());
    QVERIFY(GameWatch::jpegFrom("nsGetApplicationControlData() failed: 0x1f4", GameWatch::maxIconBytes).isEmpty());
}

// Linked and idle: the name, then the title and icon once; another game, once more each.
void TestGameWatch::followsTheGame()
{
    Rig rig;
    QSignalSpy changed(rig.watch.get(), &GameWatch::gameChanged);
    QTRY_VERIFY(rig.watch->game().has_value());
    GameWatch::Game game = *rig.watch->game();
    QCOMPARE(game.name, u"Sim Quest"_s);
    QCOMPARE(game.titleID, u"0100ABF008968000"_s);
    QCOMPARE(game.icon, sim::CommandInterpreter::iconOf(0x0100ABF008968000));
    QCOMPARE(changed.count(), 1);
    QCOMPARE(rig.console.queries("getTitleID"), 1);
    QCOMPARE(rig.console.queries("game icon"), 1);

    // The same game asked again changes nothing and asks nothing more.
    const int asked = rig.console.queries("game name");
    QTRY_VERIFY(rig.console.queries("game name") > asked);
    QCOMPARE(rig.console.queries("getTitleID"), 1);

    rig.console.setGame(0x0100152000022000, "Sim Kart");
    QTRY_COMPARE(rig.watch->game()->name, u"Sim Kart"_s);
    QCOMPARE(rig.watch->game()->titleID, u"0100152000022000"_s);
    QCOMPARE(rig.console.queries("getTitleID"), 2);
    QCOMPARE(rig.console.queries("game icon"), 2);
    QCOMPARE(changed.count(), 2);

    // Unlinked: nothing is known to run.
    rig.session->stop();
    QTRY_VERIFY(!rig.watch->game().has_value());
}

void TestGameWatch::asksNothingWhileInputIsHeld()
{
    Rig rig;
    QTRY_VERIFY(rig.watch->game().has_value());
    rig.pad->press(PadButton::a, InputSource::keyboard());
    const int asked = rig.console.queries("game name");
    rig.console.setGame(0x0100152000022000, "Sim Kart");
    // Far longer than the interval, held all along: not a query.
    QVERIFY(rig.heartbeats(5));
    QCOMPARE(rig.console.queries("game name"), asked);
    QCOMPARE(rig.watch->game()->name, u"Sim Quest"_s);
    // A stick off centre holds too.
    rig.pad->setStick(StickSide::left, {0.5, 0}, InputSource::keyboard());
    rig.pad->release(PadButton::a, InputSource::keyboard());
    QVERIFY(rig.heartbeats(3));
    QCOMPARE(rig.console.queries("game name"), asked);

    // Let go: once input has rested, the watch asks and finds the new game.
    rig.pad->setStick(StickSide::left, {}, InputSource::keyboard());
    QTRY_COMPARE(rig.watch->game()->name, u"Sim Kart"_s);
}

void TestGameWatch::noGameAsksNoTitle()
{
    Rig rig;
    rig.console.setGame(std::nullopt, {});
    QTRY_VERIFY(rig.watch->game().has_value());
    QVERIFY(!rig.watch->game()->running());
    QVERIFY(rig.heartbeats(3));
    QCOMPARE(rig.console.queries("getTitleID"), 0);
    QCOMPARE(rig.console.queries("game icon"), 0);
}

QTEST_MAIN(TestGameWatch)
#include "tst_gamewatch.moc"
