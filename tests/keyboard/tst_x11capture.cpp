// System-wide capture on a real X server: Xvfb per test, XTest injecting keycodes, a victim
// window holding the focus. Both sides are checked: what reached the pad and what reached the
// victim.
#include "RecordingOutput.h"
#include "keyboard/KeyMap.h"
#include "keyboard/KeyNames.h"
#include "keyboard/KeyboardCapture.h"
#include "keyboard/backends/PlatformCaptureBackends.h"
#include "keyboard/backends/x11/X11CaptureBackend.h"
#include "model/PadState.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <memory>

#include "X11TestSupport.h"

#include <X11/extensions/XInput2.h>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// X keycodes (evdev + 8) of the keys the scenarios use.
const QList<std::pair<QByteArray, int>> keycodes = {
    {"W", 25},
    {"K", 45},
    {"X", 53},
    {"grave", 49},
    {"lctrl", 37},
    {"lshift", 50},
    {"lsuper", 133},
};

int keycodeNamed(const QByteArray &name)
{
    for (const auto &[known, keycode] : keycodes) {
        if (known == name)
            return keycode;
    }
    qFatal("unknown key %s", name.constData());
}

QByteArray keyName(int keycode)
{
    for (const auto &[name, known] : keycodes) {
        if (known == keycode)
            return name;
    }
    return QByteArray::number(keycode);
}

// Whether received matches expected, where "press W+" stands for one or more of "press W".
bool matches(const QByteArrayList &received, const QByteArrayList &expected)
{
    qsizetype at = 0;
    for (const QByteArray &entry : expected) {
        const bool repeated = entry.endsWith('+');
        const QByteArray event = repeated ? entry.chopped(1) : entry;
        if (at >= received.size() || received[at] != event)
            return false;
        ++at;
        while (repeated && at < received.size() && received[at] == event)
            ++at;
    }
    return at == received.size();
}

// While a scenario holds a key, the server repeats it after this long, and once only: longer than
// any other step takes on a busy machine, so that no other step sees a repeat.
constexpr int repeatDelayMs = 3000;
constexpr int repeatIntervalMs = 30000;

struct Step
{
    QByteArray input;
    // What the victim window received ("press W", "release W"; "press W+" for one or more).
    QByteArrayList reached;
    // Console lines, and "capturing on|off" when the chord switched capture.
    QByteArrayList lines;
};
using Scenario = QList<Step>;

} // namespace

Q_DECLARE_METATYPE(Scenario)

class TestX11Capture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();
    void scenarios_data();
    void scenarios();
    void autorepeatIsOffOnlyForMappedKeysWhileCapturing();
    void refusedGrabIsSurvived();
    void serverGoneFallsBack();
    void namesFollowServerLayout();

private:
    struct Rig;
    std::unique_ptr<test::XvfbServer> m_server;
    std::unique_ptr<QTemporaryDir> m_dir;
};

struct TestX11Capture::Rig
{
    Rig(const QByteArray &display, const QString &settingsPath)
        : victim(display),
          settings(settingsPath, QSettings::IniFormat),
          keymap(settings),
          pad(output),
          capture(pad, keymap, std::make_unique<PlatformCaptureBackends>(display))
    {
        capture.start();
        backend = qobject_cast<X11CaptureBackend *>(capture.tap());
        if (backend)
            QObject::connect(backend, &X11CaptureBackend::rawKey, backend, [this](int keycode, bool pressed) {
                seen.append({keycode, pressed});
            });
    }

    // Injects one key and waits until the backend has handled it.
    bool inject(int keycode, bool press)
    {
        seen.clear();
        victim.inject(keycode, press);
        const std::pair<int, bool> expected {keycode, press};
        // Generous: a loaded CI machine.
        if (!QTest::qWaitFor([&] { return seen.contains(expected); }, 5000))
            return false;
        // A swallowed press is ungrabbed at once; a person needs far longer than that before the
        // next key, a test must wait for it.
        return QTest::qWaitFor([&] { return victim.keyboardIsFree(); }, 5000);
    }

    QByteArrayList reached()
    {
        QByteArrayList names;
        for (const auto &[keycode, pressed] : victim.take())
            names.append((pressed ? "press " : "release ") + keyName(keycode));
        return names;
    }

    test::X11Victim victim;
    QSettings settings;
    KeyMap keymap;
    test::RecordingOutput output;
    PadState pad;
    KeyboardCapture capture;
    X11CaptureBackend *backend = nullptr;
    QList<std::pair<int, bool>> seen;
};

void TestX11Capture::init()
{
    if (test::XvfbServer::executable().isEmpty())
        QSKIP("Xvfb is not installed (Debian package xvfb); the X11 backend is not tested");
    m_server = std::make_unique<test::XvfbServer>();
    const QString error = m_server->start();
    QVERIFY2(error.isEmpty(), qPrintable(error));
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestX11Capture::cleanup()
{
    m_server.reset();
}

void TestX11Capture::scenarios_data()
{
    QTest::addColumn<Scenario>("scenario");
    const QByteArray up = PadState::stickCommand(StickSide::left, {0, 1});
    const QByteArray slowUp = PadState::stickCommand(StickSide::left, {0, 0.5});
    const QByteArray centre = PadState::stickCommand(StickSide::left, {0, 0});

    // A swallowed press is ungrabbed at once, so its release reaches the focused window unpaired.
    QTest::newRow("mapped keys reach the pad, not the victim") << Scenario {
        {"capture on", {}, {}},
        {"press W", {}, {up}},
        {"release W", {"release W"}, {centre}},
        {"press K", {}, {"press A"}},
        {"release K", {"release K"}, {"release A"}},
    };
    QTest::newRow("unmapped keys reach the victim") << Scenario {
        {"capture on", {}, {}},
        {"press X", {"press X"}, {}},
        {"release X", {"release X"}, {}},
    };
    QTest::newRow("Super+mapped key reaches the victim") << Scenario {
        {"capture on", {}, {}},
        {"press lsuper", {"press lsuper"}, {}},
        {"press W", {"press W"}, {}},
        {"release W", {"release W"}, {}},
        {"release lsuper", {"release lsuper"}, {}},
        {"press W", {}, {up}},
    };
    QTest::newRow("modifiers reach the victim, bound or not") << Scenario {
        {"capture on", {}, {}},
        {"press lshift", {"press lshift"}, {}},
        {"press W", {}, {slowUp}},
        {"release lshift", {"release lshift"}, {up}},
        {"press lctrl", {"press lctrl"}, {}},
        {"release lctrl", {"release lctrl"}, {}},
    };
    QTest::newRow("the chord toggles and its press never reaches the victim") << Scenario {
        {"press lctrl", {"press lctrl"}, {}},
        {"press grave", {}, {"capturing on"}},
        {"release grave", {"release grave"}, {}},
        {"press W", {}, {up}},
        {"release W", {"release W"}, {centre}},
        {"press grave", {}, {"capturing off"}},
        {"release grave", {"release grave"}, {}},
        {"release lctrl", {"release lctrl"}, {}},
        {"press W", {"press W"}, {}},
    };
    QTest::newRow("capture off: everything but the chord reaches the victim") << Scenario {
        {"press W", {"press W"}, {}},
        {"release W", {"release W"}, {}},
        {"press K", {"press K"}, {}},
        {"release K", {"release K"}, {}},
        {"press lctrl", {"press lctrl"}, {}},
        {"press grave", {}, {"capturing on"}},
    };
    QTest::newRow("Ctrl+Shift+grave is no chord") << Scenario {
        {"press lctrl", {"press lctrl"}, {}},
        {"press lshift", {"press lshift"}, {}},
        {"press grave", {"press grave"}, {}},
        {"release grave", {"release grave"}, {}},
    };
    // Held past the server's autorepeat delay.
    QTest::newRow("autorepeat presses nothing twice") << Scenario {
        {"capture on", {}, {}},
        {"press K", {}, {"press A"}},
        {"hold", {}, {}},
        {"release K", {"release K"}, {"release A"}},
    };
    QTest::newRow("a key down before capture keeps repeating into the victim") << Scenario {
        {"press W", {"press W"}, {}},
        {"capture on", {}, {}},
        {"hold", {"press W+"}, {}},
        {"release W", {"release W"}, {}},
        {"press W", {}, {up}},
    };
    QTest::newRow("recording lets go of every grab, the chord's too") << Scenario {
        {"capture on", {}, {}},
        {"record on", {}, {}},
        {"press W", {"press W"}, {}},
        {"release W", {"release W"}, {}},
        {"press lctrl", {"press lctrl"}, {}},
        {"press grave", {"press grave"}, {}},
        {"release grave", {"release grave"}, {}},
        {"release lctrl", {"release lctrl"}, {}},
        {"record off", {}, {}},
        {"press W", {}, {up}},
    };
}

void TestX11Capture::scenarios()
{
    QFETCH(Scenario, scenario);
    Rig rig(m_server->display(), m_dir->filePath(u"x.conf"_s));
    QVERIFY(rig.victim.isValid());
    QVERIFY2(rig.backend, "the X11 backend did not start");
    QVERIFY(rig.capture.trusted());
    // Only a scenario that holds a key lets the server repeat one.
    const bool holds
        = std::any_of(scenario.cbegin(), scenario.cend(), [](const Step &step) { return step.input == "hold"; });
    Display *display = rig.victim.display();
    QVERIFY(XkbSetAutoRepeatRate(display, XkbUseCoreKbd, repeatDelayMs, repeatIntervalMs));
    QVERIFY(XkbChangeEnabledControls(display, XkbUseCoreKbd, XkbRepeatKeysMask, holds ? XkbRepeatKeysMask : 0));
    XSync(display, False);

    for (const Step &step : scenario) {
        const QByteArrayList words = step.input.split(' ');
        const bool wasCapturing = rig.capture.capturing();
        QByteArrayList reached;
        if (words[0] == "press" || words[0] == "release") {
            QVERIFY2(rig.inject(keycodeNamed(words[1]), words[0] == "press"), step.input.constData());
        } else if (words[0] == "capture") {
            rig.capture.setCapturing(words[1] == "on");
        } else if (words[0] == "record") {
            rig.capture.setRecording(words[1] == "on");
        } else if (words[0] == "hold") {
            // Until the server's repeat reaches the victim where one should; else as long as the
            // server would take to repeat the key, or until anything shows up.
            const int limit = step.reached.isEmpty() ? repeatDelayMs + 500 : repeatDelayMs + 5000;
            [[maybe_unused]] const bool ended = QTest::qWaitFor(
                [&] { return !(reached += rig.reached()).isEmpty() || !rig.output.lines.isEmpty(); }, limit);
        }
        QByteArrayList lines = rig.output.take();
        if (words[0] != "capture" && rig.capture.capturing() != wasCapturing)
            lines.append(rig.capture.capturing() ? "capturing on" : "capturing off");
        reached += rig.reached();
        QVERIFY2(matches(reached, step.reached),
            qPrintable(
                u"%1: victim got %2"_s.arg(QString::fromLatin1(step.input), QString::fromLatin1(reached.join(", ")))));
        QVERIFY2(lines == step.lines,
            qPrintable(u"%1: wrote %2"_s.arg(QString::fromLatin1(step.input), QString::fromLatin1(lines.join(" | ")))));
    }
}

void TestX11Capture::autorepeatIsOffOnlyForMappedKeysWhileCapturing()
{
    // Each swallowed repeat would cost the focused window a focus-out and focus-in.
    {
        Rig rig(m_server->display(), m_dir->filePath(u"x.conf"_s));
        QVERIFY(rig.backend);
        QVERIFY(rig.victim.autoRepeats(25));
        rig.capture.setCapturing(true);
        QVERIFY(!rig.victim.autoRepeats(25)); // W, mapped
        QVERIFY(rig.victim.autoRepeats(53)); // X, not mapped
        QVERIFY(rig.victim.autoRepeats(49)); // the chord's key
        rig.capture.setCapturing(false);
        QVERIFY(rig.victim.autoRepeats(25));
        rig.capture.setCapturing(true);
        QVERIFY(!rig.victim.autoRepeats(25));
    }
    // A backend going away gives the server's setting back.
    test::X11Victim observer(m_server->display());
    QVERIFY(observer.autoRepeats(25));
}

void TestX11Capture::refusedGrabIsSurvived()
{
    // Another client holds Ctrl+grave first: our grab is refused (BadAccess), which must neither
    // end the process nor stop the chord from being seen.
    test::X11Victim other(m_server->display());
    unsigned char mask[XIMaskLen(XI_LASTEVENT)] = {};
    mask[XI_KeyPress >> 3] = static_cast<unsigned char>(1u << (XI_KeyPress & 7));
    XIEventMask eventMask {XIAllMasterDevices, int(sizeof mask), mask};
    XIGrabModifiers states[] = {{ControlMask, 0}, {ControlMask | LockMask, 0}, {ControlMask | Mod2Mask, 0},
        {ControlMask | LockMask | Mod2Mask, 0}};
    QCOMPARE(XIGrabKeycode(other.display(), XIAllMasterDevices, 49, XDefaultRootWindow(other.display()),
                 XIGrabModeAsync, XIGrabModeAsync, False, &eventMask, 4, states),
        0);
    XSync(other.display(), False);

    Rig rig(m_server->display(), m_dir->filePath(u"x.conf"_s));
    QVERIFY(rig.backend);
    QVERIFY(rig.backend->refusedGrabs() >= 4);
    rig.victim.inject(37, true);
    rig.victim.inject(49, true);
    QTRY_VERIFY_WITH_TIMEOUT(rig.capture.capturing(), 5000);
    QVERIFY(rig.capture.hasTap());
}

void TestX11Capture::serverGoneFallsBack()
{
    Rig rig(m_server->display(), m_dir->filePath(u"x.conf"_s));
    QVERIFY(rig.backend);
    rig.capture.setCapturing(true);
    QVERIFY(rig.inject(45, true));
    QCOMPARE(rig.output.take(), QByteArrayList {"press A"});

    QSignalSpy tap(&rig.capture, &KeyboardCapture::tapChanged);
    m_server->stop();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.capture.hasTap(), 5000);
    QVERIFY(!rig.capture.trusted());
    QVERIFY(rig.capture.watchingTrust());
    // K's release will never be seen.
    QCOMPARE(rig.output.take(), QByteArrayList {"release A"});
    // The focus-only backend carries on.
    QVERIFY(rig.capture.localMonitor());
}

void TestX11Capture::namesFollowServerLayout()
{
    // A layout switch (another group) and a new keymap both rename keys at once, and tell the
    // views through the key map.
    if (QStandardPaths::findExecutable(u"setxkbmap"_s).isEmpty())
        QSKIP("setxkbmap is not installed (Debian package x11-xkb-utils)");
    QVERIFY2(test::setXkbMap(m_server->display(), "us,de"), "setxkbmap failed");
    Rig rig(m_server->display(), m_dir->filePath(u"x.conf"_s));
    QVERIFY(rig.backend);
    constexpr quint16 macY = 16;
    constexpr quint16 macQ = 12;
    QCOMPARE(KeyNames::name(macY), u"Y"_s);

    QSignalSpy names(&rig.keymap, &KeyMap::namesChanged);
    XkbLockGroup(rig.victim.display(), XkbUseCoreKbd, 1);
    XSync(rig.victim.display(), False);
    QTRY_COMPARE_WITH_TIMEOUT(KeyNames::name(macY), u"Z"_s, 5000);
    QCOMPARE(names.count(), 1);

    QVERIFY2(test::setXkbMap(m_server->display(), "fr"), "setxkbmap failed");
    QTRY_COMPARE_WITH_TIMEOUT(KeyNames::name(macQ), u"A"_s, 5000);
    QVERIFY(names.count() >= 2);
}

QTEST_MAIN(TestX11Capture)
#include "tst_x11capture.moc"
