// KeyboardCapture's wiring over fake backends: the permission poll, installing and losing the
// system-wide backend, which backend drives the core, and the policy the backends are told.
#include "FakeCaptureBackend.h"
#include "PadRig.h"
#include "keyboard/KeyMap.h"
#include "keyboard/KeyboardCapture.h"
#include "model/PadState.h"

#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

using K = KeyEvent::Kind;

// Generous next to the one-second poll.
constexpr int pollWait = 3500;

// Adds a KeyboardCapture over fake backends to the pad, key map and output of PadRig. Members are
// destroyed before the base, so the capture goes first, while the pad and key map it was given
// still exist.
struct Rig : test::PadRig<>
{
    // The flag usable is what the permission query answers, and systemWideStarts decides whether a
    // system-wide backend that was created manages to start. Both stay reachable through the
    // backends pointer, so a test can change the answer while the capture is running.
    explicit Rig(const QString &settingsPath, bool usable, bool systemWideStarts = true) : PadRig(settingsPath)
    {
        auto made = std::make_unique<FakeCaptureBackends>();
        made->usable = usable;
        made->systemWideStarts = systemWideStarts;
        // Taken before the move below, which leaves made null. From then on the capture owns the
        // fakes, and this pointer only observes them.
        backends = made.get();
        capture = std::make_unique<KeyboardCapture>(pad, keymap, std::move(made));
    }

    FakeCaptureBackends *backends = nullptr;
    std::unique_ptr<KeyboardCapture> capture;
};

} // namespace

class TestKeyboardCapture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void trustedIsTheQueryAtConstruction();
    void pollInstallsTapOncePermitted();
    void refusedTapIsRetriedEverySecond();
    void lostTapFallsBackToFocusOnly();
    void tapAloneDrivesTheCore();
    void leavingTheApplicationReleasesOnlyWithoutTap();
    void chordSwitchesCaptureAndPolicy();
    void policyFollowsKeyMapAndRecording();
    void setterSignalsOnlyOnChange();
    void repeatsAndReleasesFollowThePress();
    void savedEditReleasesHeldKeys();
    void gameMapWaitsForHeldKeys();
    void noFocusBackendWithoutGui();
    void pauseReasons_data();
    void pauseReasons();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestKeyboardCapture::init()
{
    // Replacing the pointer destroys the previous directory, and QTemporaryDir then deletes its
    // files.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestKeyboardCapture::trustedIsTheQueryAtConstruction()
{
    // The two rigs live side by side, so each gets its own settings file; otherwise they would
    // share stored values. The answer is already there before start(), while the tap is not.
    Rig yes(m_dir->filePath(u"a.conf"_s), true);
    QVERIFY(yes.capture->trusted());
    QVERIFY(!yes.capture->hasTap());
    Rig no(m_dir->filePath(u"b.conf"_s), false);
    QVERIFY(!no.capture->trusted());

    yes.capture->start();
    QVERIFY(yes.capture->hasTap());
    QVERIFY(yes.backends->systemWide->started());
    // With the tap in place there is nothing left to wait for, so the permission poll must not
    // run.
    QVERIFY(!yes.capture->watchingTrust());
}

void TestKeyboardCapture::pollInstallsTapOncePermitted()
{
    Rig rig(m_dir->filePath(u"a.conf"_s), false);
    QSignalSpy trusted(rig.capture.get(), &KeyboardCapture::trustedChanged);
    QSignalSpy tap(rig.capture.get(), &KeyboardCapture::tapChanged);
    // Each spy counts only its own signal. This shared list shows their relative order: listeners
    // must hear that permission came before they hear that the tap is there.
    QList<QByteArray> order;
    connect(rig.capture.get(), &KeyboardCapture::trustedChanged, this, [&] { order.append("trusted"); });
    connect(rig.capture.get(), &KeyboardCapture::tapChanged, this, [&] { order.append("tap"); });

    rig.capture->start();
    QVERIFY(rig.capture->localMonitor());
    QVERIFY(rig.capture->watchingTrust());
    // While the query says no, no system-wide backend is even created, so the count of 1 further
    // down belongs to the tick that found permission.
    QCOMPARE(rig.backends->systemWideCreated, 0);

    // Capture is switched on while no tap exists, so the backend created later can only learn of
    // it from the policy it is given when it is installed.
    rig.capture->setCapturing(true);
    rig.backends->usable = true;
    QTRY_VERIFY_WITH_TIMEOUT(rig.capture->hasTap(), pollWait);
    QVERIFY(rig.capture->trusted());
    QVERIFY(!rig.capture->watchingTrust());
    QCOMPARE(order, (QList<QByteArray> {"trusted", "tap"}));
    QCOMPARE(rig.backends->systemWideCreated, 1);
    // It starts with what capture already is.
    QVERIFY(rig.backends->systemWide->policy().capturing);
}

void TestKeyboardCapture::refusedTapIsRetriedEverySecond()
{
    // The query says yes but the start is refused, so permission alone must not count as trust.
    Rig rig(m_dir->filePath(u"a.conf"_s), true, false);
    QSignalSpy trusted(rig.capture.get(), &KeyboardCapture::trustedChanged);
    rig.capture->start();
    QVERIFY(!rig.capture->hasTap());
    QVERIFY(!rig.capture->trusted());
    // Trust was true from construction, and the refused start turns it false: one change, one
    // signal. Staying true would tell the user that all is well while no tap runs.
    QCOMPARE(trusted.size(), 1);
    QVERIFY(rig.capture->watchingTrust());
    QCOMPARE(rig.backends->systemWideCreated, 1);

    // The query keeps saying yes, the start keeps failing: one attempt per tick.
    QTRY_COMPARE_WITH_TIMEOUT(rig.backends->systemWideCreated, 2, pollWait);
    QVERIFY(!rig.capture->trusted());
    // From here the next tick succeeds. The creations add up to three: one refused in start(), one
    // refused by the first tick, one accepted by the second.
    rig.backends->systemWideStarts = true;
    QTRY_VERIFY_WITH_TIMEOUT(rig.capture->hasTap(), pollWait);
    QVERIFY(rig.capture->trusted());
    QCOMPARE(rig.backends->systemWideCreated, 3);
}

void TestKeyboardCapture::lostTapFallsBackToFocusOnly()
{
    Rig rig(m_dir->filePath(u"a.conf"_s), true);
    rig.capture->start();
    rig.capture->setCapturing(true);
    // A QPointer turns null when its object is deleted, so the test can wait for the deletion
    // below without touching freed memory.
    QPointer<FakeCaptureBackend> tap = rig.backends->systemWide;
    QVERIFY(tap->key(MacKey::k, K::down));
    QCOMPARE(rig.output.take(), QByteArrayList {"press A"});

    QSignalSpy tapChanged(rig.capture.get(), &KeyboardCapture::tapChanged);
    // Withdrawn before the failure, so that neither an immediate retry nor a poll tick can put a
    // new tap in place and hide the fallback.
    rig.backends->usable = false;
    tap->fail();
    // Waits with the event loop running, because the capture need not drop the backend from inside
    // the backend's own failure call.
    QTRY_VERIFY(!rig.capture->hasTap());
    QTRY_VERIFY(!tap); // deleted
    QCOMPARE(tapChanged.size(), 1);
    QVERIFY(!rig.capture->trusted());
    QVERIFY(rig.capture->watchingTrust());
    // The release of K will never be seen: let go now.
    QCOMPARE(rig.output.take(), QByteArrayList {"release A"});
    // Losing the tap is not the user switching capture off: the wish stays, and the focus-only
    // backend carries it on below.
    QVERIFY(rig.capture->capturing());

    // Our own windows keep working.
    QVERIFY(rig.backends->focusOnly->key(MacKey::k, K::down));
    QCOMPARE(rig.output.take(), QByteArrayList {"press A"});
}

void TestKeyboardCapture::tapAloneDrivesTheCore()
{
    Rig rig(m_dir->filePath(u"a.conf"_s), true);
    rig.capture->start();
    rig.capture->setCapturing(true);
    FakeCaptureBackend *focus = rig.backends->focusOnly;
    FakeCaptureBackend *tap = rig.backends->systemWide;

    // Our window's copy of a key the tap already handled changes nothing and passes.
    QVERIFY(!focus->key(MacKey::w, K::down));
    QVERIFY(rig.output.take().isEmpty());
    QVERIFY(tap->key(MacKey::w, K::down));
    // W pushes the left stick fully up, {0, 1}. One command for two presses shows that the copy
    // from the window did not reach the core.
    QCOMPARE(rig.output.take(), QByteArrayList {PadState::stickCommand(StickSide::left, {0, 1})});
}

void TestKeyboardCapture::leavingTheApplicationReleasesOnlyWithoutTap()
{
    Rig focusOnly(m_dir->filePath(u"a.conf"_s), false);
    focusOnly.capture->start();
    focusOnly.capture->setCapturing(true);
    QVERIFY(focusOnly.backends->focusOnly->key(MacKey::k, K::down));
    QCOMPARE(focusOnly.output.take(), QByteArrayList {"press A"});
    // Once the focus goes elsewhere this backend will not see K come up, so A would stay pressed
    // on the pad unless it is released here.
    focusOnly.backends->focusOnly->loseKeyboard();
    QCOMPARE(focusOnly.output.take(), QByteArrayList {"release A"});

    Rig withTap(m_dir->filePath(u"b.conf"_s), true);
    withTap.capture->start();
    withTap.capture->setCapturing(true);
    QVERIFY(withTap.backends->systemWide->key(MacKey::k, K::down));
    QCOMPARE(withTap.output.take(), QByteArrayList {"press A"});
    // The same loss of focus means nothing here: the tap sees keys in other applications too and
    // will report K's release itself.
    withTap.backends->focusOnly->loseKeyboard();
    QVERIFY(withTap.output.take().isEmpty());
}

void TestKeyboardCapture::chordSwitchesCaptureAndPolicy()
{
    Rig rig(m_dir->filePath(u"a.conf"_s), true);
    rig.capture->start();
    QSignalSpy capturing(rig.capture.get(), &KeyboardCapture::capturingChanged);
    FakeCaptureBackend *tap = rig.backends->systemWide;

    // The modifier passes through to the application; only the chord's main key is swallowed.
    // Control then stays down for the rest of the test, so the second press of grave completes the
    // chord again without another control event.
    QVERIFY(!tap->key(MacKey::leftControl, K::down));
    QVERIFY(tap->key(MacKey::grave, K::down));
    QCOMPARE(capturing.size(), 1);
    QVERIFY(rig.capture->capturing());
    // Both backends know at once, so the next mapped press is taken.
    QVERIFY(tap->policy().capturing);
    QVERIFY(rig.backends->focusOnly->policy().capturing);
    QVERIFY(tap->key(MacKey::grave, K::up));
    QVERIFY(tap->key(MacKey::grave, K::down));
    QCOMPARE(capturing.size(), 2);
    QVERIFY(!tap->policy().capturing);
}

void TestKeyboardCapture::policyFollowsKeyMapAndRecording()
{
    Rig rig(m_dir->filePath(u"a.conf"_s), true);
    rig.capture->start();
    FakeCaptureBackend *tap = rig.backends->systemWide;
    // Counted after start(), so that whatever policy the backends were given while starting does
    // not enter the comparison below.
    const int updates = tap->policyUpdates();

    rig.keymap.bind(7, PadAction::button(PadButton::x));
    QVERIFY(tap->policy().isMapped(7));
    // Modifiers are never grabbed, even when bound.
    QVERIFY(!tap->policy().isMapped(MacKey::leftShift));
    rig.keymap.save();
    QCOMPARE(tap->policyUpdates(), updates + 1); // a save alone changes nothing to swallow

    rig.keymap.setToggleKey(MacKey::escape);
    rig.keymap.setToggleModifiers(EventFlags::shift);
    QCOMPARE(tap->policy().toggleKey, MacKey::escape);
    QCOMPARE(tap->policy().toggleModifiers, EventFlags::shift);

    QSignalSpy recording(rig.capture.get(), &KeyboardCapture::recordingChanged);
    // The second call repeats the value and must stay silent, hence a single signal.
    rig.capture->setRecording(true);
    rig.capture->setRecording(true);
    QCOMPARE(recording.size(), 1);
    QVERIFY(tap->policy().recording);
    // Shift and Escape are the chord set just above, so outside recording this press would be
    // swallowed. Recording wins over the chord, otherwise the editor could never record that
    // combination.
    QVERIFY(!tap->policy().swallowsPress(MacKey::escape, EventFlags::shift));
    // The editor's own window gets the chord.
    QVERIFY(!tap->key(MacKey::leftShift, K::down));
    QVERIFY(!tap->key(MacKey::escape, K::down));
    QVERIFY(!rig.capture->capturing());
}

void TestKeyboardCapture::setterSignalsOnlyOnChange()
{
    Rig rig(m_dir->filePath(u"a.conf"_s), false);
    QSignalSpy capturing(rig.capture.get(), &KeyboardCapture::capturingChanged);
    // Capture is off to begin with, so this sets the value it already has and must not signal.
    rig.capture->setCapturing(false);
    QCOMPARE(capturing.size(), 0);
    rig.capture->setCapturing(true);
    rig.capture->setCapturing(true);
    QCOMPARE(capturing.size(), 1);
    rig.capture->setCapturing(false);
    QCOMPARE(capturing.size(), 2);
    // Nothing was held, so switching capture off has nothing to release and must not send a stray
    // line.
    QVERIFY(rig.output.take().isEmpty());
}

void TestKeyboardCapture::repeatsAndReleasesFollowThePress()
{
    Rig rig(m_dir->filePath(u"a.conf"_s), true);
    rig.capture->start();
    FakeCaptureBackend *tap = rig.backends->systemWide;

    // Down before capture: its repeats stay with the application although W is mapped now.
    QVERIFY(!tap->key(MacKey::w, K::down));
    rig.capture->setCapturing(true);
    // Who gets a repeat or a release is settled by the press, not by the present policy.
    // Swallowing W's release now would leave the application with a key that never comes up.
    QVERIFY(!tap->key(MacKey::w, K::repeat));
    QVERIFY(!tap->key(MacKey::w, K::up));

    // Swallowed, then capture stops: its release must not reach the application alone.
    QVERIFY(tap->key(MacKey::k, K::down));
    rig.capture->setCapturing(false);
    QVERIFY(tap->key(MacKey::k, K::up));

    // The chord key went down as a plain key: it comes up as one, chord or not.
    QVERIFY(!tap->key(MacKey::grave, K::down));
    QVERIFY(!tap->key(MacKey::leftControl, K::down));
    QVERIFY(!tap->key(MacKey::grave, K::up));
    QVERIFY(!rig.capture->capturing());
    // Checks the output of the whole test at once: only K reached the pad, and it was released
    // once although capture stopped before the key came up. W and the plain grave wrote nothing.
    QCOMPARE(rig.output.take(), (QByteArrayList {"press A", "release A"}));
}

void TestKeyboardCapture::savedEditReleasesHeldKeys()
{
    Rig rig(m_dir->filePath(u"a.conf"_s), true);
    rig.capture->start();
    FakeCaptureBackend *tap = rig.backends->systemWide;
    rig.capture->setCapturing(true);
    QVERIFY(tap->key(MacKey::k, K::down));
    QCOMPARE(rig.output.take(), QByteArrayList {"press A"});

    // K is rebound while held: A must not stay down on the console, and K's release must not
    // let go of a B that was never pressed.
    rig.keymap.bind(MacKey::k, PadAction::button(PadButton::b));
    QCOMPARE(rig.output.take(), QByteArrayList {"release A"});
    // Still swallowed, because its press was, even though the key now means something else.
    QVERIFY(tap->key(MacKey::k, K::up));
    QVERIFY(rig.output.take().isEmpty());
    QVERIFY(rig.pad.pressed().isEmpty());
}

// Another game's map plays once no key is held: a key held across the change keeps its action
// until it comes up, and the next press plays the game's map.
void TestKeyboardCapture::gameMapWaitsForHeldKeys()
{
    Rig rig(m_dir->filePath(u"a.conf"_s), true);
    rig.keymap.setGame(u"0100ABF008968000"_s, u"Sim Quest"_s);
    rig.keymap.setEditingGame(true);
    rig.keymap.bind(MacKey::k, PadAction::button(PadButton::b));
    rig.keymap.setGame({}, {});
    rig.capture->start();
    FakeCaptureBackend *tap = rig.backends->systemWide;
    rig.capture->setCapturing(true);
    QVERIFY(tap->key(MacKey::k, K::down));
    QCOMPARE(rig.output.take(), QByteArrayList {"press A"});

    rig.keymap.setGame(u"0100ABF008968000"_s, u"Sim Quest"_s);
    QVERIFY(rig.keymap.adoptionPending());
    QVERIFY(rig.output.take().isEmpty());
    // K still means A while it is down.
    QVERIFY(tap->key(MacKey::k, K::repeat));
    QVERIFY(tap->key(MacKey::k, K::up));
    QCOMPARE(rig.output.take(), QByteArrayList {"release A"});
    QVERIFY(!rig.keymap.adoptionPending());
    QVERIFY(tap->key(MacKey::k, K::down));
    QCOMPARE(rig.output.take(), QByteArrayList {"press B"});
    QVERIFY(tap->key(MacKey::k, K::up));
    QCOMPARE(rig.output.take(), QByteArrayList {"release B"});

    // With nothing held, the change plays at once.
    rig.keymap.setGame({}, {});
    QVERIFY(!rig.keymap.adoptionPending());
    QVERIFY(tap->key(MacKey::k, K::down));
    QCOMPARE(rig.output.take(), QByteArrayList {"press A"});
}

void TestKeyboardCapture::noFocusBackendWithoutGui()
{
    Rig rig(m_dir->filePath(u"a.conf"_s), false);
    // Set before start(), which is where the answer takes effect. Without a focus-only backend the
    // capture must still poll for the system-wide one.
    rig.backends->hasFocusOnly = false;
    rig.capture->start();
    QVERIFY(!rig.capture->localMonitor());
    QVERIFY(rig.capture->watchingTrust());
}

// The two columns run in parallel: entry i of the second is the state expected after step i of the
// first, so both lists need the same length.
void TestKeyboardCapture::pauseReasons_data()
{
    // Steps: +reason sets it, -reason clears it; after each, whether a tap runs.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QList<bool>>("tap");

    QTest::addRow("stopped and continued") << QStringList {u"+stopped"_s, u"-stopped"_s} << QList<bool> {false, true};
    QTest::addRow("inactive session, then back")
        << QStringList {u"+inactive"_s, u"-inactive"_s} << QList<bool> {false, true};
    // Traced as a set of reasons: inactive; inactive and locked; locked; none. The tap returns
    // only at the last step, when the set is empty.
    QTest::addRow("locked while away: both must clear") << QStringList {u"+inactive"_s, u"+locked"_s, u"-inactive"_s,
        u"-locked"_s} << QList<bool> {false, false, false, true};
    // Setting locked twice and clearing it once ends the pause, so reasons are held as a set and
    // not counted.
    QTest::addRow("clearing a reason never set changes nothing") << QStringList {
        u"-locked"_s, u"+locked"_s, u"+locked"_s, u"-locked"_s} << QList<bool> {true, false, false, true};
}

void TestKeyboardCapture::pauseReasons()
{
    QFETCH(QStringList, steps);
    QFETCH(QList<bool>, tap);

    // QMap::value gives a default Pause for an unknown name without complaint, so a new step name
    // in the data needs an entry here too.
    const QMap<QString, KeyboardCapture::Pause> reasons {{u"stopped"_s, KeyboardCapture::Pause::stopped},
        {u"inactive"_s, KeyboardCapture::Pause::sessionInactive}, {u"locked"_s, KeyboardCapture::Pause::sessionLocked}};
    // Whatever the backend (evdev, X11): a paused capture has no tap at all.
    Rig rig(m_dir->filePath(u"a.conf"_s), true);
    rig.capture->start();
    rig.capture->setCapturing(true);
    QVERIFY(rig.backends->systemWide->key(MacKey::k, K::down));
    QCOMPARE(rig.output.take(), QByteArrayList {"press A"});
    bool everPaused = false;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        // The first character carries the direction and the rest is the reason: "+locked" sets
        // sessionLocked, "-locked" clears it.
        rig.capture->setPaused(reasons.value(steps.at(i).mid(1)), steps.at(i).startsWith(u'+'));
        QCOMPARE(rig.capture->hasTap(), tap.at(i));
        QCOMPARE(rig.capture->paused(), !tap.at(i));
        // The system-wide backend itself must be gone during a pause, not merely ignored, and a
        // new one must exist once the pause ends.
        QCOMPARE(bool(rig.backends->systemWide), tap.at(i));
        if (!tap.at(i)) {
            everPaused = true;
            // No poll brings a tap back while paused.
            QVERIFY(!rig.capture->watchingTrust());
        }
    }
    // The pause let go of K (which will come up elsewhere); capture is as it was.
    QCOMPARE(rig.output.take(), everPaused ? QByteArrayList {"release A"} : QByteArrayList {});
    // A pause suspends the tap without touching the user's switch, so capture continues by itself
    // afterwards.
    QVERIFY(rig.capture->capturing());
}

// Runs without a GUI application, so no display is needed; the core event loop is enough for the
// poll and the waiting macros.
QTEST_GUILESS_MAIN(TestKeyboardCapture)
#include "tst_keyboardcapture.moc"
