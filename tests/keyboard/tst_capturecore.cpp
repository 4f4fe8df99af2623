// The capture decisions as scenarios: physical key events and edits in, the core's swallow or
// pass answer and the console lines the pad writes out.
#include "PadRig.h"
#include "keyboard/CaptureCore.h"
#include "keyboard/CapturePolicy.h"
#include "keyboard/KeyMap.h"
#include "keyboard/KeyNames.h"
#include "keyboard/ModifierTracker.h"
#include "model/PadState.h"
#include "model/Turbo.h"

#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <memory>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// Runs scripted key events and edits through one capture core and compares its answer and output
// after every step. Rig::run turns a text step into a call: key events go through the
// ModifierTracker first, which supplies the flags, then to CaptureCore, and the lines the pad
// wrote are collected before the next step. Held keys, bindings and the capture state carry over
// between the steps of a scenario, so their order matters, while each data row builds a new Rig.
// Two further tests compare CapturePolicy's forecast with the core over many modifier
// combinations, and check the tracker on its own.
const QHash<QByteArray, quint16> keyNames = {
    {"W", 13},
    {"A", 0},
    {"S", 1},
    {"D", 2},
    {"K", 40},
    {"J", 38},
    {"X", 7},
    {"Space", 49},
    {"grave", 50},
    {"lshift", 56},
    {"rshift", 60},
    {"lctrl", 59},
    {"lalt", 58},
    {"lsuper", 55},
    {"caps", 57},
};

quint16 keyNamed(const QByteArray &name)
{
    // A plain value() would return 0 for a misspelt name, and 0 is the code of A, so the scenario
    // would quietly test another key.
    if (!keyNames.contains(name))
        qFatal("unknown key %s", name.constData());
    return keyNames.value(name);
}

// Takes the words after the key name: "bind K turbo A 30" arrives here as turbo, A, 30. Button,
// side and direction names must be ones the parsers know, because their optionals are dereferenced
// directly. What matches no earlier kind is read as a stick action.
PadAction actionFrom(const QByteArrayList &words)
{
    if (words.value(0) == "slow")
        return PadAction::slow();
    if (words.value(0) == "button")
        return PadAction::button(*padButtonFromRawValue(QString::fromLatin1(words.value(1))));
    if (words.value(0) == "turbo")
        return PadAction::turbo(*padButtonFromRawValue(QString::fromLatin1(words.value(1))), words.value(2).toInt());
    if (words.value(0) == "macro")
        return PadAction::macro(words.value(1).toInt());
    return PadAction::stick(*stickSideFromRawValue(QString::fromLatin1(words.value(1))),
        *stickDirectionFromRawValue(QString::fromLatin1(words.value(2))));
}

// The line a stick push of (x, y) makes; the diagonals come from the length rule.
QByteArray stick(const char *side, double x, double y)
{
    // Uses the pad's own formatter, so the scenarios pin stick positions and not the text of the
    // command.
    return PadState::stickCommand(*stickSideFromRawValue(QString::fromLatin1(side)), {x, y});
}

// About 0.7071, which gives (diagonal, diagonal) a length of 1, the same as a push straight up.
const double diagonal = 1 / std::sqrt(2.0);

struct Step
{
    QByteArray input;
    // "drop" or "pass" for key events, empty for edits.
    QByteArray answer;
    // The exact lines in order; an empty list asserts that the step writes nothing.
    QByteArrayList lines;
};
using Scenario = QList<Step>;

// A core with its key map, pad and the modifier tracking a backend does.
struct Rig : test::PadRig<>
{
    // The base class is initialised before the members, so the key map and pad exist when the core
    // is built from them.
    explicit Rig(const QString &settingsPath) : PadRig(settingsPath), core(keymap, pad)
    {
        // A macro's trigger shows among the lines, where the player would hear it.
        QObject::connect(&pad, &PadState::macroTriggered, [this](int id, bool down) {
            // Goes into the same list as the pad's own lines, so a scenario also checks the order
            // between the two.
            output.lines.append("macro " + QByteArray::number(id) + (down ? " down" : " up"));
        });
    }

    // Runs one step; returns "drop", "pass" or "" and appends the lines it caused.
    QByteArray run(const QByteArray &step, QByteArrayList &lines)
    {
        const QByteArrayList words = step.split(' ');
        const QByteArray &verb = words[0];
        // Read before the step runs, so that a switch made by the key itself can be told
        // afterwards.
        const bool wasCapturing = core.capturing();
        QByteArray answer;
        if (verb == "press" || verb == "release" || verb == "repeat" || verb == "swallowed" || verb == "passed") {
            const KeyEvent::Kind kind = verb == "release" ? KeyEvent::Kind::up
                : verb == "repeat"                        ? KeyEvent::Kind::repeat
                                                          : KeyEvent::Kind::down;
            // The tracker gives no event for a modifier's repeat or for the physical release of
            // caps lock. "swallowed" and "passed" are downs to it, just like "press".
            auto event = modifiers.track(keyNamed(words[1]), kind);
            // A press that a backend on a thread of its own already routed, with the policy it had.
            if (event && verb == "swallowed")
                event->routed = KeyEvent::Routed::swallowed;
            if (event && verb == "passed")
                event->routed = KeyEvent::Routed::passed;
            // Without an event the core isn't asked and the key counts as passed, which is why
            // "repeat lshift" and "release caps" expect "pass" and no lines.
            answer = event && core.handle(*event) ? "drop" : "pass";
        } else if (verb == "capture") {
            core.setCapturing(words[1] == "on");
        } else if (verb == "record") {
            core.setRecording(words[1] == "on");
        } else if (verb == "bind") {
            // mid(2) drops the verb and the key, leaving the action's words.
            keymap.bind(keyNamed(words[1]), actionFrom(words.mid(2)));
        } else if (verb == "unbind") {
            keymap.unbind(keyNamed(words[1]));
        } else {
            // A mistyped verb ends the run; otherwise the step would do nothing and a scenario
            // expecting no lines could still succeed.
            qFatal("unknown step %s", step.constData());
        }
        // Taken before the capture line is added, so what the chord releases comes first: "release
        // A", then "capturing off".
        lines += output.take();
        // Only the chord switches capture from a key; an explicit switch shows in its lines.
        if (!answer.isEmpty() && core.capturing() != wasCapturing)
            lines.append(core.capturing() ? "capturing on" : "capturing off");
        return answer;
    }

    // Turbo keys run their series through it; the scenarios end well within a period.
    Turbo turbo {pad};
    CaptureCore core;
    // Sees ordinary keys as well as modifiers, because their events need the current flags too.
    ModifierTracker modifiers;
};

} // namespace

// The scenario travels through addColumn and QFETCH as a Qt metatype. The macro specialises a Qt
// template, so it has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(Scenario)

class TestCaptureCore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void scenarios_data();
    void scenarios();
    void policyAgreesWithCore_data();
    void policyAgreesWithCore();
    void modifierTracking();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before every data row as well, so no row reads settings that an earlier one
// wrote. Replacing the pointer removes the previous directory.
void TestCaptureCore::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// A new Rig starts with capture off, so rows that need it begin with "capture on". Bindings that a
// row doesn't set are the key map's defaults: K and Space press A, W and S push the left stick up
// and down, and Left Shift halves the push.
void TestCaptureCore::scenarios_data()
{
    QTest::addColumn<Scenario>("scenario");
    const QByteArray centre = stick("LEFT", 0, 0);

    // The second release of grave is dropped although capture is already off: its press was taken,
    // so an application would otherwise see a release without a press. Control passes throughout.
    QTest::newRow("chord toggles from off and on; its repeats and release are dropped") << Scenario {
        {"press lctrl", "pass", {}},
        {"press grave", "drop", {"capturing on"}},
        {"repeat grave", "drop", {}},
        {"release grave", "drop", {}},
        {"press grave", "drop", {"capturing off"}},
        {"release grave", "drop", {}},
        {"release lctrl", "pass", {}},
        {"press W", "pass", {}},
    };
    // Capture switched on this thread after the keyboard's thread routed the press: the routing
    // holds, so a key neither reaches the desktop and the console both, nor neither.
    QTest::newRow("a press routed as swallowed plays though capture went off") << Scenario {
        {"swallowed K", "drop", {"press A"}},
        {"release K", "drop", {"release A"}},
    };
    // The routing covers that one press and its release; the next press of K carries none and is
    // decided by the core.
    QTest::newRow("a press routed as passed never plays though capture came on") << Scenario {
        {"capture on", "", {}},
        {"passed K", "pass", {}},
        {"release K", "pass", {}},
        {"press K", "drop", {"press A"}},
    };
    // The lock is still on when grave goes down, so its flag must not count when the chord's
    // modifiers are compared.
    QTest::newRow("chord with caps lock on") << Scenario {
        {"press caps", "pass", {}},
        {"release caps", "pass", {}},
        {"press lctrl", "pass", {}},
        {"press grave", "drop", {"capturing on"}},
    };
    // The chord wants its modifiers exactly, so the extra Shift leaves grave an ordinary key:
    // passed while unbound, even with capture on, and played once bound, with the same modifiers
    // still held.
    QTest::newRow("Control+Shift+grave is an ordinary key") << Scenario {
        {"press lctrl", "pass", {}},
        {"press lshift", "pass", {}},
        {"press grave", "pass", {}},
        {"release grave", "pass", {}},
        {"capture on", "", {}},
        {"press grave", "pass", {}},
        {"bind grave button B", "", {}},
        {"press grave", "drop", {"press B"}},
        {"release grave", "drop", {"release B"}},
    };
    // The button stays down until the last key on it comes up: K's release writes nothing because
    // J still holds A.
    QTest::newRow("a turbo key and a plain key on one button merge") << Scenario {
        {"capture on", "", {}},
        {"bind K turbo A 30", "", {}},
        {"bind J button A", "", {}},
        {"press K", "drop", {"press A"}},
        {"press J", "drop", {}},
        {"release K", "drop", {}},
        {"release J", "drop", {"release A"}},
    };
    QTest::newRow("a macro key triggers down and up") << Scenario {
        {"capture on", "", {}},
        {"bind X macro 4", "", {}},
        {"press X", "drop", {"macro 4 down"}},
        {"repeat X", "drop", {}},
        {"release X", "drop", {"macro 4 up"}},
        {"press X", "drop", {"macro 4 down"}},
        // Capture ends with the key down: its macro hears the key come up.
        {"capture off", "", {"macro 4 up"}},
    };
    QTest::newRow("W down then up") << Scenario {
        {"capture on", "", {}},
        {"press W", "drop", {stick("LEFT", 0, 1)}},
        {"release W", "drop", {centre}},
    };
    // W's release passes even though Super is already up, because its press passed. The next
    // press, without Super, plays.
    QTest::newRow("Super+W reaches the application, nothing pressed") << Scenario {
        {"capture on", "", {}},
        {"press lsuper", "pass", {}},
        {"press W", "pass", {}},
        {"release lsuper", "pass", {}},
        {"release W", "pass", {}},
        {"press W", "drop", {stick("LEFT", 0, 1)}},
    };
    QTest::newRow("Ctrl+mapped key is swallowed like the key") << Scenario {
        {"capture on", "", {}},
        {"press lctrl", "pass", {}},
        {"press K", "drop", {"press A"}},
        {"release K", "drop", {"release A"}},
    };
    // Shift scales the push the held keys already make: 0.7071 on both axes becomes about 0.3536
    // and returns when Shift comes up. Letting go of W leaves D alone at full length, (1, 0).
    QTest::newRow("W and D diagonal, halved by Left Shift") << Scenario {
        {"capture on", "", {}},
        {"press W", "drop", {stick("LEFT", 0, 1)}},
        {"press D", "drop", {stick("LEFT", diagonal, diagonal)}},
        {"press lshift", "pass", {stick("LEFT", diagonal / 2, diagonal / 2)}},
        {"repeat lshift", "pass", {}},
        {"release lshift", "pass", {stick("LEFT", diagonal, diagonal)}},
        {"release W", "drop", {stick("LEFT", 1, 0)}},
        {"release D", "drop", {centre}},
    };
    QTest::newRow("opposite keys cancel") << Scenario {
        {"capture on", "", {}},
        {"press W", "drop", {stick("LEFT", 0, 1)}},
        {"press S", "drop", {centre}},
        {"release W", "drop", {stick("LEFT", 0, -1)}},
    };
    // Right Shift keeps the shared shift flag set, so the slowdown has to end on Left Shift's own
    // release and not on the flag clearing.
    QTest::newRow("Left Shift let go while Right Shift stays down") << Scenario {
        {"capture on", "", {}},
        {"press W", "drop", {stick("LEFT", 0, 1)}},
        {"press lshift", "pass", {stick("LEFT", 0, 0.5)}},
        {"press rshift", "pass", {}},
        {"release lshift", "pass", {stick("LEFT", 0, 1)}},
        {"release rshift", "pass", {}},
    };
    QTest::newRow("two keys on A") << Scenario {
        {"capture on", "", {}},
        {"press K", "drop", {"press A"}},
        {"press Space", "drop", {}},
        {"release K", "drop", {}},
        {"release Space", "drop", {"release A"}},
    };
    QTest::newRow("autorepeat presses nothing twice") << Scenario {
        {"capture on", "", {}},
        {"press K", "drop", {"press A"}},
        {"repeat K", "drop", {}},
        {"repeat K", "drop", {}},
        {"release K", "drop", {"release A"}},
    };
    QTest::newRow("unmapped keys pass while capturing") << Scenario {
        {"capture on", "", {}},
        {"press X", "pass", {}},
        {"repeat X", "pass", {}},
        {"release X", "pass", {}},
    };
    // The repeat is dropped but pushes nothing, since W's press was never played; the release
    // passes to match that press.
    QTest::newRow("a key down before capture began comes up unhandled") << Scenario {
        {"press W", "pass", {}},
        {"capture on", "", {}},
        {"repeat W", "drop", {}},
        {"release W", "pass", {}},
    };
    QTest::newRow("switching capture off releases everything once") << Scenario {
        {"capture on", "", {}},
        {"press K", "drop", {"press A"}},
        {"press W", "drop", {stick("LEFT", 0, 1)}},
        {"capture off", "", {"release A", centre}},
        {"release K", "pass", {}},
        {"release W", "pass", {}},
    };
    // Switching back on doesn't press A again for the K still held. K's release passes, and only a
    // new press plays.
    QTest::newRow("keys held across the chord switching off and on") << Scenario {
        {"capture on", "", {}},
        {"press K", "drop", {"press A"}},
        {"press lctrl", "pass", {}},
        {"press grave", "drop", {"release A", "capturing off"}},
        {"release grave", "drop", {}},
        {"press grave", "drop", {"capturing on"}},
        {"release grave", "drop", {}},
        {"release lctrl", "pass", {}},
        {"release K", "pass", {}},
        {"press K", "drop", {"press A"}},
    };
    // The edit itself writes nothing. The next key event notices the changed map and lets go of
    // what was held, so "release A" comes before the stick line, and K's later release is no
    // longer the core's to drop.
    QTest::newRow("binding edited while a key is held") << Scenario {
        {"capture on", "", {}},
        {"press K", "drop", {"press A"}},
        {"bind J button X", "", {}},
        {"press W", "drop", {"release A", stick("LEFT", 0, 1)}},
        {"release K", "pass", {}},
        {"release W", "drop", {centre}},
    };
    // Here the release is the first event after the edit, so it both centres the stick and is
    // dropped. The new direction shows from the next press on.
    QTest::newRow("a key rebound while held comes up as its new action") << Scenario {
        {"capture on", "", {}},
        {"press W", "drop", {stick("LEFT", 0, 1)}},
        {"bind W stick LEFT down", "", {}},
        {"release W", "drop", {centre}},
        {"press W", "drop", {stick("LEFT", 0, -1)}},
    };
    // The chord is inert too: no "capturing off" appears and W plays afterwards. It plays at full
    // length, so the Shift pressed during recording left no slowdown behind.
    QTest::newRow("recording lets everything through and changes nothing") << Scenario {
        {"capture on", "", {}},
        {"record on", "", {}},
        {"press W", "pass", {}},
        {"press lshift", "pass", {}},
        {"release W", "pass", {}},
        {"press lctrl", "pass", {}},
        {"press grave", "pass", {}},
        {"release grave", "pass", {}},
        {"release lctrl", "pass", {}},
        {"release lshift", "pass", {}},
        {"record off", "", {}},
        {"press W", "drop", {stick("LEFT", 0, 1)}},
    };
    // A release during recording is not seen, so a key held when it starts would stay down.
    QTest::newRow("recording starts from a clean keyboard") << Scenario {
        {"capture on", "", {}},
        {"press K", "drop", {"press A"}},
        {"record on", "", {"release A"}},
        {"release K", "pass", {}},
        {"record off", "", {}},
        {"press W", "drop", {stick("LEFT", 0, 1)}},
    };
    // A bound modifier does both: it presses ZR and still reaches the applications, which need it
    // for their own shortcuts.
    QTest::newRow("modifiers are never swallowed, bound or not") << Scenario {
        {"capture on", "", {}},
        {"bind lalt button ZR", "", {}},
        {"press lalt", "pass", {"press ZR"}},
        {"release lalt", "pass", {"release ZR"}},
        {"press lctrl", "pass", {}},
        {"release lctrl", "pass", {}},
    };
    // The event's caps lock flag follows the lock, not the finger. The first press turns it on and
    // reads as down, the second turns it off and reads as up, so B is held in between.
    QTest::newRow("caps lock bound: one press down, the next up") << Scenario {
        {"capture on", "", {}},
        {"bind caps button B", "", {}},
        {"press caps", "pass", {"press B"}},
        {"release caps", "pass", {}},
        {"press caps", "pass", {"release B"}},
        {"release caps", "pass", {}},
    };
    // The press came while capture was off, so it slows nothing, and its release leaves no
    // slowdown for W either.
    QTest::newRow("modifier down before capture began") << Scenario {
        {"press lshift", "pass", {}},
        {"capture on", "", {}},
        {"release lshift", "pass", {}},
        {"press W", "drop", {stick("LEFT", 0, 1)}},
    };
    QTest::newRow("an unbound key is left to the applications") << Scenario {
        {"capture on", "", {}},
        {"unbind W", "", {}},
        {"press W", "pass", {}},
        {"release W", "pass", {}},
    };
}

void TestCaptureCore::scenarios()
{
    QFETCH(Scenario, scenario);
    Rig rig(m_dir->filePath(u"s.conf"_s));
    for (const Step &step : scenario) {
        QByteArrayList lines;
        const QByteArray answer = rig.run(step.input, lines);
        // QVERIFY2 returns on failure, so no later step runs on a state that has already diverged;
        // the message names the step.
        QVERIFY2(answer == step.answer,
            qPrintable(u"%1: answered %2"_s.arg(QString::fromLatin1(step.input), QString::fromLatin1(answer))));
        QVERIFY2(lines == step.lines,
            qPrintable(u"%1: wrote %2"_s.arg(QString::fromLatin1(step.input), QString::fromLatin1(lines.join(" | ")))));
    }
}

// Two by two by three values make 12 rows.
void TestCaptureCore::policyAgreesWithCore_data()
{
    QTest::addColumn<bool>("capturing");
    QTest::addColumn<bool>("recording");
    QTest::addColumn<quint64>("toggleModifiers");
    for (bool capturing : {false, true}) {
        for (bool recording : {false, true}) {
            // A chord of no modifiers at all is among the cases. The cast gives the braced list a
            // single element type.
            for (quint64 toggle : {EventFlags::control, EventFlags::shift | EventFlags::command, quint64(0)})
                QTest::addRow("capturing %d recording %d chord %llx", capturing, recording, toggle)
                    << capturing << recording << toggle;
        }
    }
}

// What a system-wide backend takes away before it sees the event must be exactly what the core
// swallows, for every key and modifier combination.
void TestCaptureCore::policyAgreesWithCore()
{
    QFETCH(bool, capturing);
    QFETCH(bool, recording);
    QFETCH(quint64, toggleModifiers);

    Rig rig(m_dir->filePath(u"p.conf"_s));
    // With grave bound as well as being the chord key, a press that misses the chord is still one
    // for the core to swallow while capturing, so both ways of taking it are compared.
    rig.keymap.bind(MacKey::grave, PadAction::button(PadButton::x));
    rig.keymap.setToggleModifiers(toggleModifiers);
    // Mixes mapped keys, the chord key and 7, which is X and unmapped. Modifier keys are left out;
    // they appear only as flags.
    const QList<quint16> keys = {MacKey::w, MacKey::k, MacKey::grave, 7, MacKey::space, MacKey::escape};
    const quint64 flagBits[] = {EventFlags::shift, EventFlags::control, EventFlags::option, EventFlags::command,
        EventFlags::capsLock, EventFlags::fn};
    // Counts through all 64 subsets of the six flags, one bit per flag: combination 5 has bits 0
    // and 2 set and gives shift with option.
    for (unsigned combination = 0; combination < 64; ++combination) {
        quint64 flags = 0;
        for (unsigned bit = 0; bit < 6; ++bit) {
            if (combination & (1u << bit))
                flags |= flagBits[bit];
        }
        for (quint16 key : keys) {
            // A new core for each press, because the press itself leaves a key held or switches
            // capture and would colour the next comparison.
            CaptureCore core(rig.keymap, rig.pad);
            core.setCapturing(capturing);
            core.setRecording(recording);
            const CapturePolicy policy = CapturePolicy::of(rig.keymap, capturing, recording);
            const bool planned = policy.swallowsPress(key, flags);
            // Calls the core with the flags directly, without the tracker, so combinations can be
            // tried that no key sequence has to produce.
            QVERIFY2(core.key(key, true, false, flags) == planned,
                qPrintable(u"key %1 flags %2"_s.arg(key).arg(flags, 0, 16)));
        }
    }
}

// One tracker runs through the whole sequence, so each expected flag set depends on the keys
// pressed and released before it.
void TestCaptureCore::modifierTracking()
{
    using K = KeyEvent::Kind;
    ModifierTracker tracker;
    const auto track = [&](quint16 key, K kind) { return tracker.track(key, kind); };
    // Wrapped in an optional so that both sides of QCOMPARE have the type track() returns.
    const auto event = [](quint16 key, K kind, quint64 flags) {
        return std::optional<KeyEvent>(KeyEvent {key, kind, flags});
    };

    QCOMPARE(track(MacKey::leftShift, K::down), event(MacKey::leftShift, K::down, EventFlags::shift));
    QCOMPARE(track(MacKey::leftShift, K::repeat), std::nullopt);
    QCOMPARE(track(MacKey::leftControl, K::down),
        event(MacKey::leftControl, K::down, EventFlags::shift | EventFlags::control));
    QCOMPARE(track(MacKey::rightShift, K::down),
        event(MacKey::rightShift, K::down, EventFlags::shift | EventFlags::control));
    // Its own release reads as up although the other shift keeps the flag for everyone else.
    QCOMPARE(track(MacKey::leftShift, K::up), event(MacKey::leftShift, K::up, EventFlags::control));
    // Left Shift's release did not clear the flag for other keys: Right Shift is still down, so W
    // carries shift.
    QCOMPARE(track(MacKey::w, K::down), event(MacKey::w, K::down, EventFlags::shift | EventFlags::control));
    QCOMPARE(track(MacKey::rightShift, K::up), event(MacKey::rightShift, K::up, EventFlags::control));
    // Caps lock flips its flag on each press, and its release gives no event. The second press
    // below therefore arrives as a down without the flag.
    QCOMPARE(
        track(MacKey::capsLock, K::down), event(MacKey::capsLock, K::down, EventFlags::control | EventFlags::capsLock));
    QCOMPARE(track(MacKey::capsLock, K::up), std::nullopt);
    QCOMPARE(track(MacKey::w, K::repeat), event(MacKey::w, K::repeat, EventFlags::control | EventFlags::capsLock));
    QCOMPARE(track(MacKey::capsLock, K::down), event(MacKey::capsLock, K::down, EventFlags::control));
    tracker.reset();
    QCOMPARE(tracker.flags(), quint64(0));
    // Control was still held at the reset. Its release is reported all the same, with no flags, so
    // a key the tracker has forgotten can still be let go.
    QCOMPARE(track(MacKey::leftControl, K::up), event(MacKey::leftControl, K::up, 0));
}

// Runs on a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestCaptureCore)
#include "tst_capturecore.moc"
