// Staying awake during play: the rule of when, and the inhibition itself against the desktop
// portal and the screen saver mocked by python3-dbusmock on a private session bus.
#include "DbusMockBus.h"
#include "app/IdleInhibitor.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QSignalSpy>
#include <QTest>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

const QString portal = u"org.freedesktop.portal.Desktop"_s;
const QString portalPath = u"/org/freedesktop/portal/desktop"_s;
const QString requestPath = u"/org/freedesktop/portal/desktop/request/1_7/tovrin"_s;
const QString screenSaver = u"org.freedesktop.ScreenSaver"_s;
const QString screenSaverPath = u"/org/freedesktop/ScreenSaver"_s;

} // namespace

class TestIdleInhibitor : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void inPlay_data();
    void inPlay();
    void portal();
    void screenSaverWhenNoPortal();
    void nothingWithoutServicesOrBus();

private:
    std::unique_ptr<test::DbusMockBus> bus();
};

void TestIdleInhibitor::inPlay_data()
{
    QTest::addColumn<bool>("linked");
    QTest::addColumn<bool>("capturing");
    QTest::addColumn<int>("phones");
    QTest::addColumn<bool>("playing");

    QTest::addRow("linked, keyboard capture on") << true << true << 0 << true;
    QTest::addRow("linked, a phone connected (a long phone-only game)") << true << false << 1 << true;
    QTest::addRow("linked, both") << true << true << 2 << true;
    QTest::addRow("linked, nothing in play") << true << false << 0 << false;
    QTest::addRow("not linked, capture on") << false << true << 0 << false;
    QTest::addRow("not linked, phones") << false << false << 3 << false;
}

void TestIdleInhibitor::inPlay()
{
    QFETCH(bool, linked);
    QFETCH(bool, capturing);
    QFETCH(int, phones);
    QFETCH(bool, playing);
    QCOMPARE(IdleInhibitor::inPlay(linked, capturing, phones), playing);
}

std::unique_ptr<test::DbusMockBus> TestIdleInhibitor::bus()
{
    auto bus = std::make_unique<test::DbusMockBus>();
    if (!bus->problem().isEmpty()) {
        qWarning("%s", qPrintable(bus->problem()));
        return nullptr;
    }
    return bus;
}

void TestIdleInhibitor::portal()
{
    auto mocked = bus();
    if (!mocked)
        QSKIP("no private bus here");
    QVERIFY2(
        mocked->startMock(::portal, portalPath, u"org.freedesktop.portal.Inhibit"_s), qPrintable(mocked->problem()));
    // Like the portal: every Inhibit answers with a Request object, which Close ends.
    const QString code = u"if '%1' not in objects:\n"
                         "    self.AddObject('%1', 'org.freedesktop.portal.Request', {}, [('Close', '', '', '')])\n"
                         "ret = dbus.ObjectPath('%1')"_s.arg(requestPath);
    QCOMPARE(mocked->mock(::portal, portalPath, u"AddMethod"_s, {QString(), u"Inhibit"_s, u"sua{sv}"_s, u"o"_s, code})
                 .type(),
        QDBusMessage::ReplyMessage);

    IdleInhibitor inhibitor(mocked->connection());
    inhibitor.setWanted(true);
    QTRY_COMPARE(inhibitor.holder(), IdleInhibitor::Holder::portal);
    const QList<QVariantList> asked = mocked->callArguments(::portal, portalPath, u"Inhibit"_s);
    QCOMPARE(asked.size(), 1);
    // No window to name; idle and suspend; a reason the desktop can show.
    QCOMPARE(asked.first().at(0).toString(), QString());
    QCOMPARE(asked.first().at(1).toUInt(), 4u | 8u);
    QVERIFY(!qdbus_cast<QVariantMap>(asked.first().at(2)).value(u"reason"_s).toString().isEmpty());
    QVERIFY(mocked->calls(::portal, requestPath).isEmpty());

    // Play ends: let go at once.
    inhibitor.setWanted(false);
    QCOMPARE(inhibitor.holder(), IdleInhibitor::Holder::none);
    QTRY_COMPARE(mocked->calls(::portal, requestPath), QStringList {u"Close"_s});

    // Wanted and unwanted before the answer came: the late answer is let go too.
    inhibitor.setWanted(true);
    inhibitor.setWanted(false);
    QTRY_COMPARE(mocked->calls(::portal, requestPath), (QStringList {u"Close"_s, u"Close"_s}));
    QCOMPARE(inhibitor.holder(), IdleInhibitor::Holder::none);
}

void TestIdleInhibitor::screenSaverWhenNoPortal()
{
    auto mocked = bus();
    if (!mocked)
        QSKIP("no private bus here");
    QVERIFY2(mocked->startMock(screenSaver, screenSaverPath, screenSaver), qPrintable(mocked->problem()));
    for (const auto &[name, in, out, body] : {std::tuple {u"Inhibit"_s, u"ss"_s, u"u"_s, u"ret = 7"_s},
             std::tuple {u"UnInhibit"_s, u"u"_s, QString(), QString()}})
        QCOMPARE(mocked->mock(screenSaver, screenSaverPath, u"AddMethod"_s, {QString(), name, in, out, body}).type(),
            QDBusMessage::ReplyMessage);

    IdleInhibitor inhibitor(mocked->connection());
    QSignalSpy holder(&inhibitor, &IdleInhibitor::holderChanged);
    inhibitor.setWanted(true);
    QTRY_COMPARE(inhibitor.holder(), IdleInhibitor::Holder::screenSaver);
    QCOMPARE(holder.size(), 1);
    inhibitor.setWanted(false);
    QTRY_COMPARE(mocked->callArguments(screenSaver, screenSaverPath, u"UnInhibit"_s), (QList<QVariantList> {{7u}}));
    QCOMPARE(mocked->calls(screenSaver, screenSaverPath), (QStringList {u"Inhibit"_s, u"UnInhibit"_s}));
    QCOMPARE(holder.size(), 2);
}

void TestIdleInhibitor::nothingWithoutServicesOrBus()
{
    auto mocked = bus();
    if (!mocked)
        QSKIP("no private bus here");
    // A desktop bus with neither service, and no desktop bus at all: nothing held, nothing said.
    for (const QDBusConnection &connection : {mocked->connection(), QDBusConnection(u"tovrin.test.nobus"_s)}) {
        IdleInhibitor inhibitor(connection);
        QSignalSpy holder(&inhibitor, &IdleInhibitor::holderChanged);
        inhibitor.setWanted(true);
        // Each round trip lets one more answer in: the portal's "no such service", then the
        // screen saver's, asked for only after it. Without a bus nothing is asked at all.
        if (connection.isConnected()) {
            QVERIFY(test::DbusMockBus::roundTrip(connection));
            QVERIFY(test::DbusMockBus::roundTrip(connection));
        }
        QCOMPARE(inhibitor.holder(), IdleInhibitor::Holder::none);
        QCOMPARE(holder.size(), 0);
        QVERIFY(inhibitor.wanted());
    }
}

QTEST_GUILESS_MAIN(TestIdleInhibitor)
#include "tst_idleinhibitor.moc"
