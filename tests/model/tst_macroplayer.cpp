/*
 * Plays short macros through a real pad onto an output that records each command as a line of
 * text, then compares those lines and the player's list of playing ids with what is expected. A
 * test builds its own Rig, hands macros to the player with setMacros, starts them by id and then
 * waits on the playingChanged spy, polls, or stops them itself. Time is real here: macros that
 * must run out have steps of at most 20 ms, and those that must be caught in mid-step hold for a
 * second. The last test drives the recorder alone, without a pad.
 */
#include "RecordingOutput.h"
#include "model/MacroPlayer.h"
#include "model/PadState.h"

#include <QSignalSpy>
#include <QTest>

using namespace tovrin;
using namespace std::chrono;

namespace {

// With no buttons and no sticks this is a wait, during which the macro holds nothing.
MacroStep step(std::initializer_list<PadButton> buttons, int ms, PadSticks sticks = {})
{
    MacroStep s;
    for (PadButton b : buttons)
        s.buttons.insert(b);
    s.sticks = sticks;
    s.duration = milliseconds(ms);
    return s;
}

// The name comes from the id alone, so two macros built with the same id differ only in what else
// is passed. A repeat of 0 plays until stopped.
Macro macro(int id, std::vector<MacroNode> nodes, int repeat = 1, MacroTrigger trigger = MacroTrigger::press)
{
    return Macro {id, QStringLiteral("m%1").arg(id), std::move(nodes), repeat, trigger};
}

// The order of the members matters: each is built on the one before it, and they are destroyed in
// reverse. The spy is in place before a test starts anything, so it also counts the signal of the
// start.
struct Rig
{
    test::RecordingOutput output;
    PadState pad {output};
    MacroPlayer player {pad};
    QSignalSpy playing {&player, &MacroPlayer::playingChanged};
};

} // namespace

class TestMacroPlayer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void playsStepsThenLetsGo()
    {
        Rig rig;
        rig.player.setMacros({macro(1,
            {step({PadButton::a}, 20), step({}, 10), step({PadButton::b}, 20, {{-1, 0}, {}}),
                step({PadButton::b, PadButton::x}, 10, {{-1, 0}, {}})})});
        rig.player.play(1);
        // The first step goes out at once.
        QCOMPARE(rig.output.lines, QByteArrayList {"press A"});
        QCOMPARE(rig.player.playing(), QList<int> {1});
        // The start has already signalled inside play, so this waits for the next signal, the one
        // for the end.
        QVERIFY(rig.playing.wait());
        QCOMPARE(rig.player.playing(), QList<int>());
        // Only differences between steps go out: the fourth step still has B and the stick from
        // the third, so it adds just X. The end then lets go of B and X and centres the stick. A
        // tilt of -1 is sent as -32768.
        QCOMPARE(rig.output.take(),
            (QByteArrayList {"press A", "release A", "press B", "setStick LEFT -32768 0", "press X", "release B",
                "release X", "setStick LEFT 0 0"}));
        // One signal for the start and one for the end; moving from step to step gives none.
        QCOMPARE(rig.playing.count(), 2);
    }

    void loopsAndRepeats_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("repeat");
        // The loop count times the macro's repeat: 3 * 1 = 3 and 2 * 2 = 4.
        QTest::addColumn<int>("presses");
        QTest::addRow("loop of three") << 3 << 1 << 3;
        QTest::addRow("played twice") << 2 << 2 << 4;
    }

    void loopsAndRepeats()
    {
        QFETCH(int, count);
        QFETCH(int, repeat);
        QFETCH(int, presses);
        Rig rig;
        // The wait after A lets it go, so that each pass gives a press and a release of its own to
        // count.
        rig.player.setMacros({macro(2, {MacroLoop {count, {step({PadButton::a}, 2), step({}, 2)}}}, repeat)});
        rig.player.play(2);
        QVERIFY(rig.playing.wait());
        QVERIFY(rig.player.playing().isEmpty());
        QCOMPARE(rig.output.lines.count("press A"), presses);
        QCOMPARE(rig.output.lines.count("release A"), presses);
    }

    void stopLetsGoAtOnce()
    {
        Rig rig;
        // Holds A and pushes the stick until stopped.
        rig.player.setMacros({macro(3, {step({PadButton::a}, 1000, {{}, {0, 1}})}, 0)});
        rig.player.play(3);
        // Drops the lines of the start, so the next take shows only what stop sends. No event loop
        // runs in between, so stop has to send them before it returns.
        rig.output.take();
        rig.player.stop(3);
        QCOMPARE(rig.output.take(), (QByteArrayList {"release A", "setStick RIGHT 0 0"}));
        QVERIFY(rig.player.playing().isEmpty());
        QVERIFY(rig.pad.pressed().isEmpty());
    }

    void mergesWithOtherSources()
    {
        Rig rig;
        rig.player.setMacros({macro(4, {step({PadButton::a}, 5), step({}, 5)})});
        rig.pad.press(PadButton::a, InputSource::keyboard());
        rig.player.play(4);
        QVERIFY(rig.playing.wait());
        // The key held A all along: the macro's press and release change nothing on the console.
        QCOMPARE(rig.output.take(), QByteArrayList {"press A"});
        // The pad keeps track of who holds a button, so the end of the macro takes away only the
        // macro's hold.
        QVERIFY(rig.pad.pressed().contains(PadButton::a));
    }

    void triggers_data()
    {
        QTest::addColumn<MacroTrigger>("trigger");
        // d: trigger down, u: trigger up; after each, whether it plays.
        QTest::addColumn<QString>("events");
        QTest::addColumn<QString>("plays");
        QTest::addRow("press") << MacroTrigger::press << "dudu"
                               << "yyyy";
        // Hold follows the trigger down and up, while toggle looks only at the downs: the first
        // starts it, the second stops it.
        QTest::addRow("hold") << MacroTrigger::hold << "dudu"
                              << "ynyn";
        QTest::addRow("toggle") << MacroTrigger::toggle << "dudu"
                                << "yynn";
    }

    void triggers()
    {
        QFETCH(MacroTrigger, trigger);
        QFETCH(QString, events);
        QFETCH(QString, plays);
        Rig rig;
        // A step of a second keeps the macro from running out during the four events, so a stop
        // can only come from the trigger.
        rig.player.setMacros({macro(5, {step({PadButton::a}, 1000)}, 1, trigger)});
        for (qsizetype i = 0; i < events.size(); ++i) {
            rig.player.trigger(5, events[i] == u'd');
            QCOMPARE(rig.player.isPlaying(5), plays[i] == u'y');
        }
    }

    void holdRepeatsWhileHeld()
    {
        Rig rig;
        rig.player.setMacros({macro(6, {step({PadButton::a}, 2), step({}, 2)}, 1, MacroTrigger::hold)});
        rig.player.trigger(6, true);
        // The repeat is 1, yet a held trigger starts the macro over, so the presses go on past the
        // first.
        QTRY_VERIFY(rig.output.lines.count("press A") >= 3);
        rig.player.trigger(6, false);
        QVERIFY(!rig.pad.pressed().contains(PadButton::a));
    }

    void changedMacroStops()
    {
        Rig rig;
        rig.player.setMacros({macro(7, {step({PadButton::a}, 1000)}), macro(8, {step({PadButton::b}, 1000)})});
        rig.player.play(7);
        rig.player.play(8);
        // Forgets the two starts, so the count below is of setMacros alone.
        rig.playing.clear();
        // 7 changes, 8 stays as it was and goes on.
        rig.player.setMacros({macro(7, {step({PadButton::x}, 1000)}), macro(8, {step({PadButton::b}, 1000)})});
        QCOMPARE(rig.player.playing(), QList<int> {8});
        QCOMPARE(rig.playing.count(), 1);
        // Taking a macro out of the list stops it too, and playing its id afterwards does nothing.
        rig.player.setMacros({});
        QVERIFY(rig.pad.pressed().isEmpty());
        rig.player.play(7);
        QVERIFY(rig.player.playing().isEmpty());
    }

    void recorderKeepsStatesAndTheirTime()
    {
        MacroRecorder recorder;
        const auto begun = steady_clock::now();
        recorder.start({}, {});
        PadButtonSet a;
        a.insert(PadButton::a);
        QTest::qWait(15);
        recorder.change(a, {});
        // The same state again is no step.
        recorder.change(a, {});
        QTest::qWait(15);
        recorder.change({}, {{0.5, 0}, {}});
        // Two changes within a millisecond: the first state is folded away.
        recorder.change(a, {{0.5, 0}, {}});
        recorder.change({}, {});
        QTest::qWait(5);
        const std::vector<MacroNode> nodes = recorder.stop();
        const auto total = duration_cast<milliseconds>(steady_clock::now() - begun);
        QVERIFY(!recorder.recording());

        // The recorder saw nothing held, A, two states with the stick pushed and nothing again.
        // Those with the stick came and went within a millisecond, which leaves three steps.
        QCOMPARE(nodes.size(), std::size_t(3));
        const auto &first = std::get<MacroStep>(nodes[0]);
        const auto &second = std::get<MacroStep>(nodes[1]);
        const auto &last = std::get<MacroStep>(nodes[2]);
        QVERIFY(first.buttons.isEmpty());
        QCOMPARE(second.buttons, a);
        QCOMPARE(last.sticks, PadSticks());
        QVERIFY(first.duration >= milliseconds(14));
        // Whole milliseconds from the start: the durations add up to the time recorded.
        const auto sum = first.duration + second.duration + last.duration;
        // The total is cut to whole milliseconds and spans slightly more than the recording, as
        // its clock is read before start and after stop. Hence the small slack on both sides.
        QVERIFY(sum <= total + milliseconds(1));
        QVERIFY(sum >= total - milliseconds(2));
    }
};

QTEST_GUILESS_MAIN(TestMacroPlayer)
#include "tst_macroplayer.moc"
