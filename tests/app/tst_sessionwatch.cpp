// The login session rule against logind mocked by python3-dbusmock (its logind template) on a
// private bus, with the keyboards of the fake evdev layer: away from our session (another user,
// the greeter, a text console) and while it is locked, no keyboard is grabbed and the keyboard
// holds nothing on the pad; back, active and unlocked, they are taken again.
#include "DbusMockBus.h"
#include "FakeEvdevDeviceLayer.h"
#include "PadRig.h"
#include "app/SessionWatch.h"
#include "keyboard/KeyMap.h"
#include "keyboard/KeyboardCapture.h"
#include "keyboard/backends/PlatformCaptureBackends.h"
#include "model/PadState.h"

#include <QDBusObjectPath>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

const QString login1 = u"org.freedesktop.login1"_s;
const QString sessionPath = u"/org/freedesktop/login1/session/c2"_s;

QString scratchSettings()
{
    static QTemporaryDir dir;
    return dir.filePath(u"a.conf"_s);
}

struct Rig : test::PadRig<>
{
    Rig()
        : PadRig(scratchSettings()),
          keyboard(layer->plug("a")),
          capture(pad, keymap,
              std::make_unique<PlatformCaptureBackends>([l = layer] { return FakeEvdevDeviceLayer::sharing(l); }))
    { }

    std::shared_ptr<FakeEvdevDeviceLayer> layer = std::make_shared<FakeEvdevDeviceLayer>();
    std::shared_ptr<FakeEvdevKeyboard> keyboard;
    KeyboardCapture capture;
};

} // namespace

class TestSessionWatch : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void rules_data();
    void rules();
    void withoutLogindNothingChanges();

private:
    std::unique_ptr<test::DbusMockBus> m_bus;
};

void TestSessionWatch::init()
{
    m_bus = std::make_unique<test::DbusMockBus>();
    if (!m_bus->problem().isEmpty())
        QSKIP(qPrintable(m_bus->problem()));
}

void TestSessionWatch::rules_data()
{
    // Steps: "away"/"back" (Active), "lock"/"unlock" (LockedHint); then whether the keyboard is
    // grabbed afterwards.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<bool>>("grabbed");

    QTest::addRow("user switch and back") << QStringList {u"away"_s, u"back"_s} << QList<bool> {false, true};
    QTest::addRow("locked and unlocked") << QStringList {u"lock"_s, u"unlock"_s} << QList<bool> {false, true};
    QTest::addRow("locked, then another user: back needs unlocked too")
        << QStringList {u"lock"_s, u"away"_s, u"back"_s, u"unlock"_s} << QList<bool> {false, false, false, true};
    QTest::addRow("away, unlocked meanwhile: still away")
        << QStringList {u"away"_s, u"lock"_s, u"unlock"_s, u"back"_s} << QList<bool> {false, false, false, true};
}

void TestSessionWatch::rules()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<bool>, grabbed);

    QVERIFY2(m_bus->startTemplate(u"logind"_s, login1), qPrintable(m_bus->problem()));
    const QDBusMessage added = m_bus->mock(login1, u"/org/freedesktop/login1"_s, u"AddSession"_s,
        {u"c2"_s, u"seat0"_s, quint32(getuid()), u"player"_s, true});
    QCOMPARE(added.type(), QDBusMessage::ReplyMessage);
    // logind answers "auto" with the caller's session, under its real path.
    QCOMPARE(m_bus
                 ->mock(login1, u"/org/freedesktop/login1"_s, u"AddMethod"_s,
                     {u"org.freedesktop.login1.Manager"_s, u"GetSession"_s, u"s"_s, u"o"_s,
                         u"ret = dbus.ObjectPath('%1') if args[0] == 'auto' else None"_s.arg(sessionPath)})
                 .type(),
        QDBusMessage::ReplyMessage);

    Rig rig;
    SessionWatch watch(rig.capture, m_bus->connection());
    rig.capture.start();
    QTRY_COMPARE(watch.sessionPath(), sessionPath);
    QTRY_VERIFY(rig.keyboard->grabbed());
    rig.capture.setCapturing(true);
    rig.keyboard->key(KEY_K, 1);
    QTRY_COMPARE(rig.output.lines, QByteArrayList {"press A"});

    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString &step = steps.at(i);
        const QVariantMap change = step == u"away"_s ? QVariantMap {{u"Active"_s, false}}
            : step == u"back"_s                      ? QVariantMap {{u"Active"_s, true}}
                                                     : QVariantMap {{u"LockedHint"_s, step == u"lock"_s}};
        QSignalSpy changed(&watch, &SessionWatch::changed);
        QCOMPARE(m_bus->mock(login1, sessionPath, u"UpdateProperties"_s, {u"org.freedesktop.login1.Session"_s, change})
                     .type(),
            QDBusMessage::ReplyMessage);
        QTRY_COMPARE(changed.size(), 1);
        if (grabbed.at(i)) {
            // Taken again by a new tap once it settled; nothing held it while paused.
            QTRY_VERIFY_WITH_TIMEOUT(rig.keyboard->grabbed(), 3000);
        } else {
            // Let go before changed() came, and with no tap nothing takes it again.
            QVERIFY(!rig.keyboard->grabbed());
            QVERIFY(!rig.capture.hasTap());
        }
        QCOMPARE(rig.capture.paused(), !grabbed.at(i));
        if (i == 0) {
            // K's release goes to the other session now: the pad lets go of it at once.
            QCOMPARE(rig.output.lines, (QByteArrayList {"press A", "release A"}));
            // And the keys typed there are not ours to see or to swallow.
            rig.keyboard->key(KEY_K, 0);
            rig.keyboard->key(KEY_W, 1);
            rig.keyboard->key(KEY_W, 0);
        }
    }
    QCOMPARE(
        rig.keyboard->seenByCompositor(), (QList<std::pair<quint16, qint32>> {{KEY_K, 0}, {KEY_W, 1}, {KEY_W, 0}}));
    QCOMPARE(rig.output.lines, (QByteArrayList {"press A", "release A"}));
    // Back in front: capture goes on as it was.
    QVERIFY(rig.capture.capturing());
    rig.keyboard->key(KEY_K, 1);
    QTRY_COMPARE(rig.output.lines, (QByteArrayList {"press A", "release A", "press A"}));
}

void TestSessionWatch::withoutLogindNothingChanges()
{
    // A bus without logind, and no bus at all: capture works as ever.
    for (const QDBusConnection &bus : {m_bus->connection(), QDBusConnection(u"tovrin.test.nobus"_s)}) {
        Rig rig;
        SessionWatch watch(rig.capture, bus);
        rig.capture.start();
        QTRY_VERIFY(rig.keyboard->grabbed());
        // By the time the bus answers a call sent now, the watch has had its answer to the
        // question it asked first; without a bus it asked nothing.
        if (bus.isConnected())
            QVERIFY(test::DbusMockBus::roundTrip(bus));
        QVERIFY(rig.keyboard->grabbed());
        QVERIFY(!rig.capture.paused());
        QVERIFY(watch.sessionPath().isEmpty());
    }
}

QTEST_GUILESS_MAIN(TestSessionWatch)
#include "tst_sessionwatch.moc"
