// The focus-only backend under a real QGuiApplication: key events posted to a window carry the
// native scan code (evdev + 8) a real platform would give; QTest's key helpers carry none.
#include "FocusCaptureRig.h"
#include "keyboard/KeyLayout.h"
#include "keyboard/KeyNames.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

#include <memory>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

struct Key
{
    quint32 scanCode;
    Qt::Key qtKey;
    Qt::KeyboardModifier modifier = Qt::NoModifier;
};

const QHash<QByteArray, Key> keys = {
    {"W", {25, Qt::Key_W}},
    {"K", {45, Qt::Key_K}},
    {"X", {53, Qt::Key_X}},
    {"grave", {49, Qt::Key_QuoteLeft}},
    {"lctrl", {37, Qt::Key_Control, Qt::ControlModifier}},
    {"lshift", {50, Qt::Key_Shift, Qt::ShiftModifier}},
    {"lsuper", {133, Qt::Key_Meta, Qt::MetaModifier}},
    {"caps", {66, Qt::Key_CapsLock}},
    {"nocode", {0, Qt::Key_K}},
};

// Logs the key events that reach it, as "press W", "release W".
class VictimWindow : public QWindow
{
public:
    QByteArrayList received;

protected:
    bool event(QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
            const auto *key = static_cast<QKeyEvent *>(event);
            QByteArray name;
            for (auto it = keys.cbegin(); it != keys.cend(); ++it) {
                if (it->qtKey == key->key() && it->scanCode == key->nativeScanCode())
                    name = it.key();
            }
            received.append((event->type() == QEvent::KeyPress ? "press " : "release ") + name);
            return true;
        }
        return QWindow::event(event);
    }
};

struct Step
{
    QByteArray input;
    QByteArrayList reached;
    QByteArrayList lines;
};
using Scenario = QList<Step>;

struct Rig : test::FocusCaptureRig
{
    using FocusCaptureRig::FocusCaptureRig;

    void post(QEvent::Type type, const QByteArray &name, bool autoRepeat = false)
    {
        const Key key = keys.value(name);
        if (key.modifier != Qt::NoModifier) {
            // As the platforms report it: a modifier's own press already carries it.
            if (type == QEvent::KeyPress)
                modifiers |= key.modifier;
            else
                modifiers &= ~key.modifier;
        }
        // The native state is the one before the event, with Lock as bit 1 (xcb and Wayland).
        // X locks on Caps Lock's press and unlocks only on the release of the next one.
        const quint32 native = capsLocked ? 0x2 : 0;
        if (key.qtKey == Qt::Key_CapsLock && type == QEvent::KeyPress && !autoRepeat) {
            unlockOnRelease = capsLocked;
            capsLocked = true;
        } else if (key.qtKey == Qt::Key_CapsLock && type == QEvent::KeyRelease && !autoRepeat && unlockOnRelease) {
            capsLocked = false;
        }
        QCoreApplication::postEvent(
            &window, new QKeyEvent(type, key.qtKey, modifiers, key.scanCode, 0, native, QString(), autoRepeat));
        QCoreApplication::sendPostedEvents(&window);
    }

    // "press W", "release W", "repeat W" (a marked release and press, as Qt reports repeats),
    // "capture on|off", "inactive" (the application leaves the active state), "bind caps" (to B),
    // "caps locked|unlocked" (in another application, unseen).
    void run(const QByteArray &step)
    {
        const QByteArrayList words = step.split(' ');
        if (words[0] == "press")
            post(QEvent::KeyPress, words[1]);
        else if (words[0] == "release")
            post(QEvent::KeyRelease, words[1]);
        else if (words[0] == "repeat") {
            post(QEvent::KeyRelease, words[1], true);
            post(QEvent::KeyPress, words[1], true);
        } else if (words[0] == "capture")
            capture.setCapturing(words[1] == "on");
        else if (words[0] == "inactive")
            Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
        else if (words[0] == "bind")
            keymap.bind(MacKey::capsLock, PadAction::button(PadButton::b));
        else if (words[0] == "caps")
            capsLocked = words[1] == "locked";
        else
            qFatal("unknown step %s", step.constData());
    }

    VictimWindow window;
    Qt::KeyboardModifiers modifiers;
    bool capsLocked = false;
    bool unlockOnRelease = false;
};

} // namespace

Q_DECLARE_METATYPE(Scenario)

class TestFocusCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void scenarios_data();
    void scenarios();
    void onlyWindowsCount();
    void shortcutOverride();
    void keyCodes();
    void namesFollowTypedGroup();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestFocusCapture::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestFocusCapture::scenarios_data()
{
    QTest::addColumn<Scenario>("scenario");
    const QByteArray up = PadState::stickCommand(StickSide::left, {0, 1});
    const QByteArray slowUp = PadState::stickCommand(StickSide::left, {0, 0.5});
    const QByteArray centre = PadState::stickCommand(StickSide::left, {0, 0});

    QTest::newRow("capture off: everything reaches the window") << Scenario {
        {"press W", {"press W"}, {}},
        {"release W", {"release W"}, {}},
    };
    QTest::newRow("the chord switches capture and never reaches the window") << Scenario {
        {"press lctrl", {"press lctrl"}, {}},
        {"press grave", {}, {}},
        {"release grave", {}, {}},
        {"release lctrl", {"release lctrl"}, {}},
        {"press W", {}, {up}},
        {"release W", {}, {centre}},
    };
    QTest::newRow("autorepeat is swallowed with its press, pressing nothing again") << Scenario {
        {"capture on", {}, {}},
        {"press W", {}, {up}},
        {"repeat W", {}, {}},
        {"repeat W", {}, {}},
        {"release W", {}, {centre}},
    };
    QTest::newRow("modifiers reach the window, bound or not") << Scenario {
        {"capture on", {}, {}},
        {"press W", {}, {up}},
        {"press lshift", {"press lshift"}, {slowUp}},
        {"release lshift", {"release lshift"}, {up}},
    };
    QTest::newRow("unmapped keys and Super+mapped keys reach the window") << Scenario {
        {"capture on", {}, {}},
        {"press X", {"press X"}, {}},
        {"release X", {"release X"}, {}},
        {"press lsuper", {"press lsuper"}, {}},
        {"press W", {"press W"}, {}},
        {"release W", {"release W"}, {}},
        {"release lsuper", {"release lsuper"}, {}},
    };
    QTest::newRow("events without a native code pass untouched") << Scenario {
        {"capture on", {}, {}},
        {"press nocode", {"press nocode"}, {}},
        {"release nocode", {"release nocode"}, {}},
    };
    QTest::newRow("leaving the active state releases what the keyboard holds") << Scenario {
        {"capture on", {}, {}},
        {"press K", {}, {"press A"}},
        {"inactive", {}, {"release A"}},
        {"release K", {"release K"}, {}},
    };
    QTest::newRow("a swallowed press keeps its release after capture stops") << Scenario {
        {"capture on", {}, {}},
        {"press K", {}, {"press A"}},
        {"capture off", {}, {"release A"}},
        {"repeat K", {}, {}},
        {"release K", {}, {}},
        {"press K", {"press K"}, {}},
    };
    // A key bound to Caps Lock is down while the lock is on.
    QTest::newRow("caps lock locked before we started: its next press unlocks") << Scenario {
        {"caps locked", {}, {}},
        {"bind caps", {}, {}},
        {"capture on", {}, {}},
        {"press caps", {"press caps"}, {}},
        {"release caps", {"release caps"}, {}},
        {"press caps", {"press caps"}, {"press B"}},
        {"release caps", {"release caps"}, {}},
        {"press caps", {"press caps"}, {"release B"}},
    };
    QTest::newRow("caps lock switched elsewhere: the next key tells") << Scenario {
        {"bind caps", {}, {}},
        {"capture on", {}, {}},
        {"press caps", {"press caps"}, {"press B"}},
        {"release caps", {"release caps"}, {}},
        {"inactive", {}, {"release B"}},
        {"caps unlocked", {}, {}},
        {"press X", {"press X"}, {}},
        {"press caps", {"press caps"}, {"press B"}},
    };
    QTest::newRow("a passed press keeps its release when the chord's modifier joins") << Scenario {
        {"press grave", {"press grave"}, {}},
        {"press lctrl", {"press lctrl"}, {}},
        {"release grave", {"release grave"}, {}},
        {"release lctrl", {"release lctrl"}, {}},
    };
}

void TestFocusCapture::scenarios()
{
    QFETCH(Scenario, scenario);
    Rig rig(m_dir->filePath(u"f.conf"_s));
    QVERIFY(rig.capture.localMonitor());
    for (const Step &step : scenario) {
        rig.run(step.input);
        const QByteArrayList reached = std::exchange(rig.window.received, {});
        const QByteArrayList lines = rig.output.take();
        QVERIFY2(reached == step.reached,
            qPrintable(
                u"%1: window got %2"_s.arg(QString::fromLatin1(step.input), QString::fromLatin1(reached.join(", ")))));
        QVERIFY2(lines == step.lines,
            qPrintable(u"%1: wrote %2"_s.arg(QString::fromLatin1(step.input), QString::fromLatin1(lines.join(" | ")))));
    }
}

void TestFocusCapture::onlyWindowsCount()
{
    // A key event travels on from the window to items and widgets, past the application's filter
    // each time; only the window's copy may count, or one press would count twice.
    Rig rig(m_dir->filePath(u"f.conf"_s));
    rig.capture.setCapturing(true);
    QObject item;
    QKeyEvent press(QEvent::KeyPress, Qt::Key_K, Qt::NoModifier, 45, 0, 0);
    QCoreApplication::sendEvent(&item, &press);
    QVERIFY(rig.output.take().isEmpty());
    rig.post(QEvent::KeyPress, "K");
    QCOMPARE(rig.output.take(), QByteArrayList {"press A"});
}

void TestFocusCapture::shortcutOverride()
{
    // A press capture will swallow must not fire one of our own shortcuts first.
    Rig rig(m_dir->filePath(u"f.conf"_s));
    QObject item;
    const auto overridden = [&](quint32 scanCode, Qt::KeyboardModifiers modifiers) {
        QKeyEvent event(QEvent::ShortcutOverride, Qt::Key_unknown, modifiers, scanCode, 0, 0);
        event.ignore();
        QCoreApplication::sendEvent(&item, &event);
        return event.isAccepted();
    };
    QVERIFY(overridden(49, Qt::ControlModifier)); // the chord, even with capture off
    QVERIFY(!overridden(25, Qt::ControlModifier));
    rig.capture.setCapturing(true);
    QVERIFY(overridden(25, Qt::ControlModifier));
    QVERIFY(!overridden(25, Qt::ControlModifier | Qt::MetaModifier));
    QVERIFY(!overridden(53, Qt::ControlModifier));
    QVERIFY(rig.output.take().isEmpty());
}

void TestFocusCapture::keyCodes()
{
    const auto code = [](quint32 scanCode) {
        return FocusCaptureBackend::macKeyCode(
            QKeyEvent(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, scanCode, 0, 0));
    };
    QCOMPARE(code(25), MacKey::w);
    QCOMPARE(code(22), MacKey::deleteKey);
    QCOMPARE(code(133), MacKey::leftCommand);
    QCOMPARE(code(0), std::nullopt);
    QCOMPARE(code(7), std::nullopt);
    QCOMPARE(FocusCaptureBackend::flags(Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier | Qt::KeypadModifier),
        EventFlags::control | EventFlags::option | EventFlags::command);
}

void TestFocusCapture::namesFollowTypedGroup()
{
    // Where only key events tell the layout (Wayland), the keysym they carry picks the group of
    // the known keymap: "us,de" here, Y and Z swapped in the second.
    const auto usDe = KeyLayout::fromNames(u"us,de"_s);
    QVERIFY2(usDe, "xkb-data lacks the us or de layout");
    KeyLayout::setCurrent(*usDe);
    Rig rig(m_dir->filePath(u"f.conf"_s));
    QSignalSpy names(&rig.keymap, &KeyMap::namesChanged);
    constexpr quint16 macY = 16;
    constexpr quint32 scanY = 29;
    constexpr quint32 scanZ = 52;
    // A Latin letter's keysym is its ASCII code.
    const auto type = [&](quint32 scanCode, QChar typed) {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, scanCode, typed.unicode(), 0);
        QCoreApplication::sendEvent(&rig.window, &press);
    };

    type(scanY, u'y'); // the group in effect
    QCOMPARE(names.count(), 0);
    type(scanY, u'z'); // only the second group types z there
    QCOMPARE(KeyNames::name(macY), u"Z"_s);
    QCOMPARE(names.count(), 1);
    type(scanZ, u'Y'); // the second group, shifted
    type(scanY, u'q'); // no group types it: nothing to learn
    QCOMPARE(names.count(), 1);
    type(scanY, u'Y');
    QCOMPARE(KeyNames::name(macY), u"Y"_s);
    QCOMPARE(names.count(), 2);
}

QTEST_MAIN(TestFocusCapture)
#include "tst_focuscapture.moc"
