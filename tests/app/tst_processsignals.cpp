// Process signals as the application handles them: SIGHUP quits like SIGTERM, and SIGTSTP lets
// go of every keyboard before the process stops (the stop itself is a stand-in here, so that the
// test goes on), then takes them again. The keyboards are the fake evdev layer's.
#include "FakeCaptureBackend.h"
#include "FakeEvdevDeviceLayer.h"
#include "RecordingOutput.h"
#include "app/ProcessSignals.h"
#include "keyboard/KeyMap.h"
#include "keyboard/KeyboardCapture.h"
#include "keyboard/backends/PlatformCaptureBackends.h"
#include "model/PadState.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>

using namespace tovrin;
using namespace Qt::StringLiterals;

class TestProcessSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hangupQuits_data();
    void hangupQuits();
    void stopLetsGoOfTheKeyboardsFirst();
};

void TestProcessSignals::hangupQuits_data()
{
    QTest::addColumn<int>("signal");
    QTest::addRow("SIGINT") << SIGINT;
    QTest::addRow("SIGTERM") << SIGTERM;
    QTest::addRow("SIGHUP: the terminal or the session went away") << SIGHUP;
}

void TestProcessSignals::hangupQuits()
{
    QFETCH(int, signal);
    QTemporaryDir dir;
    QSettings settings(dir.filePath(u"a.conf"_s), QSettings::IniFormat);
    KeyMap keymap(settings);
    test::RecordingOutput output;
    PadState pad(output);
    KeyboardCapture capture(pad, keymap, std::make_unique<FakeCaptureBackends>());
    ProcessSignals handler(capture, [] { QFAIL("no stop expected"); });
    QSignalSpy quit(&handler, &ProcessSignals::quitRequested);
    ::raise(signal);
    QTRY_COMPARE(quit.size(), 1);
}

void TestProcessSignals::stopLetsGoOfTheKeyboardsFirst()
{
    QTemporaryDir dir;
    QSettings settings(dir.filePath(u"a.conf"_s), QSettings::IniFormat);
    KeyMap keymap(settings);
    test::RecordingOutput output;
    PadState pad(output);
    auto layer = std::make_shared<FakeEvdevDeviceLayer>();
    auto keyboard = layer->plug("a");
    KeyboardCapture capture(pad, keymap,
        std::make_unique<PlatformCaptureBackends>([layer] { return FakeEvdevDeviceLayer::sharing(layer); }));
    capture.start();
    QTRY_VERIFY(keyboard->grabbed());
    capture.setCapturing(true);
    keyboard->key(KEY_K, 1);
    QTRY_COMPARE(output.lines, QByteArrayList {"press A"});

    int stops = 0;
    bool grabbedWhileStopped = true;
    QByteArrayList padWhileStopped;
    ProcessSignals handler(capture, [&] {
        ++stops;
        grabbedWhileStopped = keyboard->grabbed();
        padWhileStopped = output.lines;
        // Typed while Tovrin is stopped: the desktop gets it.
        keyboard->key(KEY_K, 0);
        keyboard->key(KEY_T, 1);
        keyboard->key(KEY_T, 0);
    });
    QSignalSpy quit(&handler, &ProcessSignals::quitRequested);
    ::raise(SIGTSTP);
    QTRY_COMPARE(stops, 1);
    QVERIFY(!grabbedWhileStopped);
    // K's release would never come to a stopped process: the pad lets go before the stop.
    QCOMPARE(padWhileStopped, (QByteArrayList {"press A", "release A"}));
    QCOMPARE(keyboard->seenByCompositor(), (QList<std::pair<quint16, qint32>> {{KEY_K, 0}, {KEY_T, 1}, {KEY_T, 0}}));

    // Continued: the keyboards are taken again, capture as it was.
    QTRY_VERIFY(keyboard->grabbed());
    QVERIFY(!capture.paused());
    QVERIFY(capture.capturing());
    keyboard->key(KEY_K, 1);
    QTRY_COMPARE(output.lines, (QByteArrayList {"press A", "release A", "press A"}));
    QCOMPARE(quit.size(), 0);
}

QTEST_GUILESS_MAIN(TestProcessSignals)
#include "tst_processsignals.moc"
