// The evdev capture logic fed with input event streams through the fake device layer, on one
// thread: what is typed again on the virtual keyboard, what the compositor saw directly, and what
// reached PadState through the capture core. Scenario rows are steps separated by ";":
//   a+W a*W a-W       key W down, repeat, up on keyboard a (KEY_ names without "KEY_")
//   capture, release  switch capture on, off       record   the key-map editor records
//   lag, sync         the policy stops following the core until sync (the GUI thread is busy)
//   plug b            keyboard b is plugged in (udev tells)
//   gone a            keyboard a's reads fail with ENODEV    unplug a   udev tells first
//   drop a -W +T      events were lost (SYN_DROPPED) while W came up and T went down
//   led CAPSL 1       the compositor sets a light on the virtual keyboard
#include "FakeEvdevDeviceLayer.h"
#include "RecordingOutput.h"
#include "keyboard/CaptureCore.h"
#include "keyboard/KeyMap.h"
#include "keyboard/backends/evdev/EvdevEngine.h"
#include "model/PadState.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <libevdev/libevdev.h>

#include <map>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

quint16 code(QByteArrayView name)
{
    const int value = libevdev_event_code_from_name(EV_KEY, QByteArray("KEY_" + name.toByteArray()).constData());
    if (value < 0)
        qFatal("no key named %s", name.toByteArray().constData());
    return quint16(value);
}

QByteArray keyName(quint16 keyCode)
{
    const char *name = libevdev_event_code_get_name(EV_KEY, keyCode);
    return name ? QByteArray(name).mid(4) : QByteArray::number(keyCode);
}

// "W+", "W-": key events as a list of words.
QByteArrayList words(const QList<std::pair<quint16, qint32>> &keys)
{
    QByteArrayList result;
    for (const auto &[keyCode, value] : keys)
        result.append(keyName(keyCode) + (value == 1 ? "+" : value == 0 ? "-" : "*"));
    return result;
}

QByteArray stick(double x, double y)
{
    return PadState::stickCommand(StickSide::left, {x, y});
}

struct Rig
{
    Rig()
        : settings(dir.filePath(u"keys.conf"_s), QSettings::IniFormat),
          keymap(settings),
          pad(output),
          core(keymap, pad),
          engine(layer, [this](const KeyEvent &event) {
              observed.append(event);
              core.handle(event);
              if (following)
                  sync();
          })
    {
        keyboards["a"] = layer.plug("a");
        sync();
    }

    void sync() { engine.setPolicy(CapturePolicy::of(keymap, core.capturing(), core.recording())); }
    FakeEvdevVirtualKeyboard &typed() { return *layer.virtualKeyboard(); }

    // Runs one scenario step and lets the engine read what it caused.
    void step(const QByteArray &text)
    {
        const QByteArrayList parts = text.simplified().split(' ');
        const QByteArray &verb = parts.first();
        if (verb == "capture" || verb == "release") {
            core.setCapturing(verb == "capture");
            sync();
        } else if (verb == "record") {
            core.setRecording(true);
            sync();
        } else if (verb == "lag") {
            following = false;
        } else if (verb == "sync") {
            following = true;
            sync();
        } else if (verb == "plug") {
            keyboards[parts.at(1)] = layer.plug(parts.at(1), true);
        } else if (verb == "gone" || verb == "unplug") {
            layer.unplug(keyboards.at(parts.at(1)), verb == "unplug");
        } else if (verb == "drop") {
            FakeEvdevKeyboard &keyboard = *keyboards.at(parts.at(1));
            for (const QByteArray &change : parts.mid(2))
                keyboard.key(code(change.mid(1)), change.startsWith('+') ? 1 : 0);
            keyboard.overflow();
        } else if (verb == "led") {
            const int led = libevdev_event_code_from_name(EV_LED, QByteArray("LED_" + parts.at(1)).constData());
            typed().compositorSetsLed(quint16(led), parts.at(2) == "1");
        } else {
            const qint32 value = verb.at(1) == '+' ? 1 : verb.at(1) == '*' ? 2 : 0;
            keyboards.at(verb.left(1))->key(code(verb.mid(2)), value);
        }
        engine.serviceAll();
    }

    void run(const QByteArray &scenario)
    {
        for (const QByteArray &s : scenario.split(';'))
            step(s);
    }

    FakeEvdevDeviceLayer layer;
    QTemporaryDir dir;
    QSettings settings;
    KeyMap keymap;
    test::RecordingOutput output;
    PadState pad;
    CaptureCore core;
    EvdevEngine engine;
    bool following = true;
    QList<KeyEvent> observed;
    std::map<QByteArray, std::shared_ptr<FakeEvdevKeyboard>> keyboards;
};

} // namespace

class TestEvdevEngine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void scenarios_data();
    void scenarios();
    void grabWaitsForNoKeyDown();
    void pressDuringGrabUndoesIt();
    void refusedGrab();
    void lightsAreForwarded();
    void ownVirtualKeyboardIsNeverTaken();
    void closeReleasesAndUngrabs();
    void brokenVirtualKeyboard();
    void wheelAndVolumeAreTypedOn();
    void keyboardsWaitForTakeKeyboards();
};

void TestEvdevEngine::scenarios_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QByteArrayList>("typed");
    QTest::addColumn<QByteArrayList>("pad");

    // The classic preset: W/A/S/D left stick, Left Shift slow, K and Space A; T is unbound, Print
    // has no macOS code at all.
    QTest::addRow("capture off: everything typed again")
        << "a+W; a*W; a-W"_ba << QByteArrayList {"W+", "W-"} << QByteArrayList {};
    QTest::addRow("capture on: mapped key swallowed, stick moves")
        << "capture; a+W; a*W; a-W"_ba << QByteArrayList {} << QByteArrayList {stick(0, 1), stick(0, 0)};
    QTest::addRow("unbound and codeless keys pass while capturing")
        << "capture; a+T; a-T; a+SYSRQ; a-SYSRQ"_ba << QByteArrayList {"T+", "T-", "SYSRQ+", "SYSRQ-"}
        << QByteArrayList {};
    QTest::addRow("Super takes a mapped key past capture")
        << "capture; a+LEFTMETA; a+W; a-W; a-LEFTMETA"_ba << QByteArrayList {"LEFTMETA+", "W+", "W-", "LEFTMETA-"}
        << QByteArrayList {};
    QTest::addRow("bound modifier is never swallowed")
        << "capture; a+W; a+LEFTSHIFT; a-LEFTSHIFT; a-W"_ba << QByteArrayList {"LEFTSHIFT+", "LEFTSHIFT-"}
        << QByteArrayList {stick(0, 1), stick(0, 0.5), stick(0, 1), stick(0, 0)};
    QTest::addRow("chord swallowed, next key follows it before the policy comes back")
        << "lag; a+LEFTCTRL; a+GRAVE; a-GRAVE; a-LEFTCTRL; a+K; a-K; sync"_ba
        << QByteArrayList {"LEFTCTRL+", "LEFTCTRL-"} << QByteArrayList {"press A", "release A"};
    QTest::addRow("chord with Shift is an ordinary key")
        << "a+LEFTCTRL; a+LEFTSHIFT; a+GRAVE; a-GRAVE; a-LEFTSHIFT; a-LEFTCTRL; a+K; a-K"_ba
        << QByteArrayList {"LEFTCTRL+", "LEFTSHIFT+", "GRAVE+", "GRAVE-", "LEFTSHIFT-", "LEFTCTRL-", "K+", "K-"}
        << QByteArrayList {};
    QTest::addRow("pressed before capture: repeats and release stay typed")
        << "a+W; capture; a*W; a-W"_ba << QByteArrayList {"W+", "W-"} << QByteArrayList {};
    QTest::addRow("swallowed, then capture stops: release still swallowed")
        << "capture; a+K; release; a-K"_ba << QByteArrayList {} << QByteArrayList {"press A", "release A"};
    QTest::addRow("recording lets everything through, chord included")
        << "capture; record; a+LEFTCTRL; a+GRAVE; a-GRAVE; a-LEFTCTRL; a+W; a-W"_ba
        << QByteArrayList {"LEFTCTRL+", "GRAVE+", "GRAVE-", "LEFTCTRL-", "W+", "W-"} << QByteArrayList {};
    QTest::addRow("one key on two keyboards goes down and up once")
        << "plug b; a+T; b+T; a-T; b*T; b-T"_ba << QByteArrayList {"T+", "T-"} << QByteArrayList {};
    QTest::addRow("button held on two keyboards until both let go")
        << "capture; plug b; a+K; b+K; a-K; b-K"_ba << QByteArrayList {} << QByteArrayList {"press A", "release A"};
    QTest::addRow("Super on one keyboard, key on the other")
        << "capture; plug b; a+LEFTMETA; b+W; b-W; a-LEFTMETA"_ba
        << QByteArrayList {"LEFTMETA+", "W+", "W-", "LEFTMETA-"} << QByteArrayList {};
    QTest::addRow("SYN_DROPPED: releases first, then presses, as the kernel holds them")
        << "capture; a+W; drop a -W +T; a-T"_ba << QByteArrayList {"T+", "T-"}
        << QByteArrayList {stick(0, 1), stick(0, 0)};
    QTest::addRow("SYN_DROPPED with nothing changed changes nothing")
        << "capture; a+W; a+T; drop a; a-W; a-T"_ba << QByteArrayList {"T+", "T-"}
        << QByteArrayList {stick(0, 1), stick(0, 0)};
    QTest::addRow("SYN_DROPPED that lost a whole press")
        << "capture; drop a +K -K; a+T; a-T"_ba << QByteArrayList {"T+", "T-"} << QByteArrayList {};
    QTest::addRow("keyboard gone (ENODEV): its keys come up")
        << "capture; a+W; a+T; gone a"_ba << QByteArrayList {"T+", "T-"} << QByteArrayList {stick(0, 1), stick(0, 0)};
    QTest::addRow("keyboard unplugged (udev): its keys come up")
        << "capture; plug b; b+K; b+T; unplug b"_ba << QByteArrayList {"T+", "T-"}
        << QByteArrayList {"press A", "release A"};
    QTest::addRow("unplugging one of two holders keeps the key down")
        << "plug b; a+T; b+T; gone a; b-T"_ba << QByteArrayList {"T+", "T-"} << QByteArrayList {};
    QTest::addRow("hot-plugged keyboard is captured")
        << "capture; plug b; b+D; b+W; b-D; b-W"_ba << QByteArrayList {}
        << QByteArrayList {stick(1, 0), stick(M_SQRT1_2, M_SQRT1_2), stick(0, 1), stick(0, 0)};
}

void TestEvdevEngine::scenarios()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QByteArrayList, typed);
    QFETCH(QByteArrayList, pad);

    Rig rig;
    QVERIFY(rig.engine.open());
    rig.run(scenario);
    QCOMPARE(words(rig.typed().keys()), typed);
    QCOMPARE(rig.output.take(), pad);
    // Every key event typed again ends its own frame.
    const auto written = rig.typed().written();
    for (std::size_t i = 0; i < written.size(); i += 2) {
        QCOMPARE(written[i].type, quint16(EV_KEY));
        QVERIFY(i + 1 < written.size());
        QCOMPARE(written[i + 1].type, quint16(EV_SYN));
    }
    // Whatever went down comes up: nothing stays held anywhere.
    for (quint16 keyCode = 0; keyCode < KEY_CNT; ++keyCode) {
        QVERIFY2(!rig.engine.typedDown(keyCode), keyName(keyCode).constData());
        QCOMPARE(rig.engine.holders(keyCode), 0);
    }
}

void TestEvdevEngine::grabWaitsForNoKeyDown()
{
    Rig rig;
    FakeEvdevKeyboard &a = *rig.keyboards["a"];
    // Return is still down from starting the program.
    a.key(code("ENTER"), 1);
    QVERIFY(rig.engine.open());
    QVERIFY(!a.grabbed());

    // While any key is down, the keyboard keeps talking to the compositor alone.
    a.key(code("T"), 1);
    rig.engine.serviceAll();
    a.key(code("ENTER"), 0);
    rig.engine.serviceAll();
    QVERIFY(!a.grabbed());
    // Not even for an instant: a grab taken while a key is down may eat its release.
    QCOMPARE(a.grabChanges(), 0);
    a.key(code("T"), 0);
    rig.engine.serviceAll();
    QVERIFY(a.grabbed());

    a.key(code("T"), 1);
    a.key(code("T"), 0);
    rig.engine.serviceAll();
    // The compositor got each press and release exactly once, from one device or the other.
    QCOMPARE(words(a.seenByCompositor()), (QByteArrayList {"ENTER+", "T+", "ENTER-", "T-"}));
    QCOMPARE(words(rig.typed().keys()), (QByteArrayList {"T+", "T-"}));
    QCOMPARE(rig.observed.size(), 2);
}

void TestEvdevEngine::pressDuringGrabUndoesIt()
{
    Rig rig;
    FakeEvdevKeyboard &a = *rig.keyboards["a"];
    a.pressDuringNextGrab(code("T"));
    QVERIFY(rig.engine.open());
    // The press reached the compositor before the grab: its release must too.
    QVERIFY(!a.grabbed());
    QCOMPARE(a.grabChanges(), 2);
    a.key(code("T"), 0);
    rig.engine.serviceAll();
    QVERIFY(a.grabbed());
    QCOMPARE(words(a.seenByCompositor()), (QByteArrayList {"T+", "T-"}));
    QVERIFY(rig.typed().keys().isEmpty());
}

void TestEvdevEngine::refusedGrab()
{
    // Another program holds the only keyboard: nothing to capture with.
    {
        Rig rig;
        rig.keyboards["a"]->setGrabRefused(true);
        QVERIFY(!rig.engine.open());
        QCOMPARE(rig.engine.keyboardCount(), 0);
    }
    // It holds one of two: the other is captured.
    Rig rig;
    auto b = rig.layer.plug("b");
    b->setGrabRefused(true);
    QVERIFY(rig.engine.open());
    QCOMPARE(rig.engine.keyboardCount(), 1);
    QVERIFY(rig.engine.isGrabbed(rig.keyboards["a"]->info().syspath));
}

void TestEvdevEngine::lightsAreForwarded()
{
    Rig rig;
    FakeEvdevKeyboard &a = *rig.keyboards["a"];
    // Caps lock was on before we started: the first keyboard's light says so.
    a.setLed(LED_CAPSL, true);
    auto b = rig.layer.plug("b");
    QVERIFY(rig.engine.open());
    rig.run("a+T; a-T");
    QVERIFY(rig.observed.first().flags & EventFlags::capsLock);
    // b learned the lights when it was grabbed.
    QVERIFY(b->led(LED_CAPSL));

    // The compositor can no longer reach the grabbed keyboards: their lights follow the virtual one.
    rig.observed.clear();
    rig.run("led CAPSL 0; led NUML 1; a+T; a-T");
    for (const auto &keyboard : {rig.keyboards["a"], b}) {
        QVERIFY(!keyboard->led(LED_CAPSL));
        QVERIFY(keyboard->led(LED_NUML));
    }
    QCOMPARE(rig.observed.first().flags & EventFlags::capsLock, quint64(0));

    // A keyboard plugged later gets the lights as they are now, only those that differ.
    rig.run("plug c");
    QCOMPARE(rig.keyboards["c"]->ledWrites(), (QList<std::pair<quint16, bool>> {{LED_NUML, true}}));

    // With caps lock on, the chord still toggles.
    rig.run("led CAPSL 1; a+LEFTCTRL; a+GRAVE; a-GRAVE; a-LEFTCTRL");
    QVERIFY(rig.core.capturing());
}

void TestEvdevEngine::ownVirtualKeyboardIsNeverTaken()
{
    Rig rig;
    QVERIFY(rig.engine.open());
    // udev announces our own virtual keyboard like any other.
    auto own
        = rig.layer.plug("Tovrin virtual keyboard", true, QByteArray(FakeEvdevVirtualKeyboard::syspath) + "/event900");
    rig.engine.serviceAll();
    QCOMPARE(rig.engine.keyboardCount(), 1);
    QCOMPARE(own->grabChanges(), 0);
}

void TestEvdevEngine::closeReleasesAndUngrabs()
{
    Rig rig;
    QVERIFY(rig.engine.open());
    rig.run("a+T; capture; a+K");
    QVERIFY(rig.keyboards["a"]->grabbed());
    rig.engine.close();
    // T was typed down: it comes up on the virtual keyboard; K never went there.
    QCOMPARE(words(rig.typed().keys()), (QByteArrayList {"T+", "T-"}));
    QVERIFY(!rig.keyboards["a"]->grabbed());
    QCOMPARE(rig.engine.keyboardCount(), 0);
}

void TestEvdevEngine::brokenVirtualKeyboard()
{
    Rig rig;
    QVERIFY(rig.engine.open());
    rig.typed().breakDown();
    rig.run("a+T");
    QVERIFY(rig.engine.broken());
    // Nothing can be typed any more: the compositor must get its keyboard back.
    rig.engine.close();
    QVERIFY(!rig.keyboards["a"]->grabbed());
}

void TestEvdevEngine::wheelAndVolumeAreTypedOn()
{
    // A keyboard with a volume knob and a horizontal wheel is grabbed like any other: what its
    // knob and wheel send must still reach the compositor, frame by frame.
    Rig rig;
    QVERIFY(rig.engine.open());
    const auto event = [](quint16 type, quint16 code, qint32 value) {
        input_event e {};
        e.type = type;
        e.code = code;
        e.value = value;
        return e;
    };
    const input_event stream[] = {
        event(EV_REL, REL_HWHEEL, -1),
        event(EV_REL, REL_HWHEEL_HI_RES, -120),
        event(EV_SYN, SYN_REPORT, 0),
        event(EV_ABS, ABS_VOLUME, 37),
        event(EV_SYN, SYN_REPORT, 0),
        // A code the virtual keyboard does not have is dropped, its frame with it.
        event(EV_REL, REL_X, 5),
        event(EV_SYN, SYN_REPORT, 0),
        event(EV_MSC, MSC_SCAN, 0x70004),
        event(EV_SYN, SYN_REPORT, 0),
    };
    rig.keyboards["a"]->feed(stream);
    rig.engine.serviceAll();
    QByteArrayList written;
    for (const auto &w : rig.typed().written())
        written.append(QByteArray(libevdev_event_code_get_name(w.type, w.code)) + ' ' + QByteArray::number(w.value));
    QCOMPARE(written,
        (QByteArrayList {"REL_HWHEEL -1", "REL_HWHEEL_HI_RES -120", "SYN_REPORT 0", "ABS_VOLUME 37", "SYN_REPORT 0"}));
}

void TestEvdevEngine::keyboardsWaitForTakeKeyboards()
{
    // The virtual keyboard first, the keyboards only when told: until the compositor has the
    // virtual keyboard, keys typed on it would be lost.
    Rig rig;
    QVERIFY(rig.engine.openVirtual());
    QVERIFY(!rig.engine.virtualAnnounced());
    rig.run("plug b; a+T; a-T");
    QCOMPARE(rig.engine.keyboardCount(), 0);
    QVERIFY(rig.engine.virtualAnnounced());
    QCOMPARE(words(rig.keyboards["a"]->seenByCompositor()), (QByteArrayList {"T+", "T-"}));
    QVERIFY(rig.engine.takeKeyboards());
    QCOMPARE(rig.engine.grabbedCount(), 2);

    // Held by another program: said so, and a later call takes it once it is free.
    Rig held;
    held.keyboards["a"]->setGrabRefused(true);
    QVERIFY(held.engine.openVirtual());
    QVERIFY(!held.engine.takeKeyboards());
    QVERIFY(held.engine.heldElsewhere());
    held.keyboards["a"]->setGrabRefused(false);
    QVERIFY(held.engine.takeKeyboards());
    QVERIFY(!held.engine.heldElsewhere());
    QCOMPARE(held.layer.virtualKeyboardsMade(), 1);
}

QTEST_GUILESS_MAIN(TestEvdevEngine)
#include "tst_evdevengine.moc"
