/*
 * Checks the conversions from raw controller values to pad input, and the search for controllers
 * that cannot be read, all without a device. Trigger, stick and key mask tests pass plain numbers
 * or text straight to the code. The search runs on a temporary directory tree laid out like the
 * system's input directories, with a function of the test's own deciding which nodes are readable.
 */
#include "gamepad/ControllerNodes.h"
#include "gamepad/GamepadMapping.h"

#include <SDL.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>

using namespace tovrin;
using namespace Qt::StringLiterals;

class TestGamepadMapping : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void triggerHysteresis();
    void stickDeadZone_data();
    void stickDeadZone();
    void capabilityBits_data();
    void capabilityBits();
    void unreadableControllers();
};

void TestGamepadMapping::triggerHysteresis()
{
    // Half of 32767 is 16383.5: press from 16384; 40 % is 13106.8: release from 13106 down.
    TriggerLatch latch;
    // The latch answers only when its state changes; nullopt means it stays as it was, whether up
    // or down.
    QCOMPARE(latch.update(16383), std::nullopt);
    QCOMPARE(latch.update(16384), std::optional<bool>(true));
    QCOMPARE(latch.update(32767), std::nullopt);
    QCOMPARE(latch.update(13107), std::nullopt);
    QVERIFY(latch.down());
    QCOMPARE(latch.update(13106), std::optional<bool>(false));
    // The same 16383 would keep a held trigger down, but after the release it is too little to
    // press again.
    QCOMPARE(latch.update(16383), std::nullopt);
    QVERIFY(!latch.down());
}

void TestGamepadMapping::stickDeadZone_data()
{
    QTest::addColumn<int>("x");
    QTest::addColumn<int>("y");
    QTest::addColumn<double>("expectedX");
    QTest::addColumn<double>("expectedY");

    // 8 % of 32767 is 2621.4.
    QTest::newRow("rest") << 0 << 0 << 0.0 << 0.0;
    QTest::newRow("inside the dead zone") << 2621 << 0 << 0.0 << 0.0;
    // The dead zone is round: 1853 on both axes is a length of about 2620.5, just under 2621.4.
    QTest::newRow("inside, diagonally") << 1853 << -1853 << 0.0 << 0.0;
    // About 0.00002 after rescaling, so it equals 0 within the tolerance, yet the point must not
    // count as centred.
    QTest::newRow("just past its edge") << 2622 << 0 << 0.0 << 0.0;
    // The range past the dead zone is stretched to 0..1: (0.54 - 0.08) / 0.92 = 0.5. Raw y grows
    // downwards, so its sign flips.
    QTest::newRow("54 % is half") << 0 << -17694 << 0.0 << 0.5;
    QTest::newRow("full right") << 32767 << 0 << 1.0 << 0.0;
    QTest::newRow("full left") << -32768 << 0 << -1.0 << 0.0;
    QTest::newRow("full up is y 1") << 0 << -32768 << 0.0 << 1.0;
    QTest::newRow("full down") << 0 << 32767 << 0.0 << -1.0;
    QTest::newRow("corner stays length 1") << 32767 << 32767 << M_SQRT1_2 << -M_SQRT1_2;
}

void TestGamepadMapping::stickDeadZone()
{
    QFETCH(int, x);
    QFETCH(int, y);
    QFETCH(double, expectedX);
    QFETCH(double, expectedY);
    const StickPoint point = stickPoint(qint16(x), qint16(y));
    QVERIFY2(std::abs(point.x - expectedX) < 1e-4 && std::abs(point.y - expectedY) < 1e-4,
        qPrintable(u"(%1, %2)"_s.arg(point.x).arg(point.y)));
    // Inside the dead zone the stick is exactly centred, past it never.
    QCOMPARE(point.isCentred(), std::hypot(x / 32767.0, y / 32767.0) <= deadZone);
}

void TestGamepadMapping::capabilityBits_data()
{
    QTest::addColumn<QByteArray>("mask");
    QTest::addColumn<int>("bit");
    QTest::addColumn<bool>("set");

    // A gamepad's key mask: BTN_SOUTH (0x130) and up in the fifth word from the end.
    QTest::newRow("gamepad buttons") << "7fff000000000000 0 0 0 0\n"_ba << 0x130 << true;
    QTest::newRow("not BTN_JOYSTICK") << "7fff000000000000 0 0 0 0\n"_ba << 0x120 << false;
    QTest::newRow("lowest bit") << "1\n"_ba << 0 << true;
    QTest::newRow("past the mask") << "1\n"_ba << 64 << false;
    // The mask has a single word, so bit 304 lies past its end and counts as clear.
    QTest::newRow("keyboard") << "fffffffffffffffe\n"_ba << 0x130 << false;
    QTest::newRow("empty") << ""_ba << 0 << false;
}

void TestGamepadMapping::capabilityBits()
{
    QFETCH(QByteArray, mask);
    QFETCH(int, bit);
    QFETCH(bool, set);
    QCOMPARE(hasCapability(mask, bit), set);
}

void TestGamepadMapping::unreadableControllers()
{
    QTemporaryDir root;
    const QDir sys(root.filePath(u"sys"_s));
    const QDir dev(root.filePath(u"dev"_s));
    const auto device = [&](const QString &event, const QByteArray &name, const QByteArray &keys, bool node) {
        QVERIFY(sys.mkpath(event + u"/device/capabilities"_s));
        QFile nameFile(sys.filePath(event + u"/device/name"_s));
        QVERIFY(nameFile.open(QIODevice::WriteOnly));
        nameFile.write(name + '\n');
        QFile keysFile(sys.filePath(event + u"/device/capabilities/key"_s));
        QVERIFY(keysFile.open(QIODevice::WriteOnly));
        keysFile.write(keys + '\n');
        QVERIFY(dev.mkpath(u"."_s));
        if (node) {
            QFile nodeFile(dev.filePath(event));
            QVERIFY(nodeFile.open(QIODevice::WriteOnly));
        }
    };
    device(u"event3"_s, "Xbox Wireless Controller", "7fff000000000000 0 0 0 0", true);
    // This mask sets bits 32 to 47 of the fifth word, which are 0x120 to 0x12f: a joystick without
    // gamepad buttons is reported too.
    device(u"event4"_s, "Old Joystick", "ffff00000000 0 0 0 0", true);
    device(u"event5"_s, "AT Keyboard", "fffffffffffffffe", true);
    // Without a node in the device directory there is nothing to open, so it is not reported.
    device(u"event6"_s, "Gone Pad", "7fff000000000000 0 0 0 0", false);
    device(u"event7"_s, "Readable Pad", "7fff000000000000 0 0 0 0", true);

    const auto readable = [](const QString &path) { return path.endsWith(u"event7"_s); };
    // The qualified name is needed because the test method of the same name hides the function.
    // Names come back without the newline written to the file.
    QCOMPARE(tovrin::unreadableControllers(sys.path(), dev.path(), readable),
        (QStringList {u"Xbox Wireless Controller"_s, u"Old Joystick"_s}));
    // A missing input directory gives an empty list.
    QCOMPARE(tovrin::unreadableControllers(root.filePath(u"nothing"_s), dev.path(), readable), QStringList());
}

QTEST_GUILESS_MAIN(TestGamepadMapping)
#include "tst_gamepadmapping.moc"
