/*
 * Runs a coalescer with an 8 ms window through scripted timelines and checks, after each step,
 * what it hands over and when it next has something due. A step is either a batch of events, given
 * to take(), or a timer firing, given to release(); both return the events to send at that moment.
 * Time comes from the script, so nothing sleeps. One coalescer lives through a whole row, so each
 * step builds on what the earlier ones left waiting.
 */
#include "gamepad/StickCoalescer.h"
#include "model/PadState.h"

#include <QTest>

#include <optional>

using namespace tovrin;
using namespace Qt::StringLiterals;
using Clock = StickCoalescer::Clock;

namespace {

constexpr qint32 first = 7;
constexpr qint32 second = 9;
constexpr auto window = std::chrono::milliseconds(8);

GamepadEvent left(qint32 id, double x)
{
    return GamepadEvent::moved(id, StickSide::left, {x, 0});
}

GamepadEvent right(qint32 id, double y)
{
    return GamepadEvent::moved(id, StickSide::right, {0, y});
}

// Events are compared through this text, so a stick's point counts only as precisely as
// stickCommand writes it.
QByteArray text(const GamepadEvent &event)
{
    const QByteArray id = QByteArray::number(event.id) + ' ';
    switch (event.type) {
    case GamepadEvent::Type::stick:
        return id + PadState::stickCommand(event.side, event.point);
    case GamepadEvent::Type::button:
        return id + (event.down ? "press " : "release ") + rawValue(event.button).data();
    case GamepadEvent::Type::removed:
        return id + "removed";
    default:
        return id + "other";
    }
}

QByteArrayList texts(const std::vector<GamepadEvent> &events)
{
    QByteArrayList texts;
    for (const GamepadEvent &event : events)
        texts << text(event);
    return texts;
}

// At ms: a batch read then, or with none the controller thread's timer firing; what goes then,
// and when what waits is due after it (none when nothing waits).
struct Step
{
    int ms = 0;
    // An empty vector is a read of no events and calls take(); nullopt calls release().
    std::optional<std::vector<GamepadEvent>> read;
    std::vector<GamepadEvent> sent;
    std::optional<int> dueMs;
};

// Leaving out dueMs states that nothing waits afterwards; it does not skip the check.
Step reads(int ms, std::vector<GamepadEvent> read, std::vector<GamepadEvent> sent, std::optional<int> dueMs = {})
{
    return {ms, std::move(read), std::move(sent), dueMs};
}

Step fires(int ms, std::vector<GamepadEvent> sent, std::optional<int> dueMs = {})
{
    return {ms, std::nullopt, std::move(sent), dueMs};
}

using Script = QList<Step>;

} // namespace

Q_DECLARE_METATYPE(Script)

class TestStickCoalescer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void handOver_data();
    void handOver();
};

void TestStickCoalescer::handOver_data()
{
    QTest::addColumn<Script>("script");

    const GamepadEvent pressB = GamepadEvent::pressed(first, PadButton::b, true);
    const GamepadEvent gone = GamepadEvent::detached(first);

    QTest::newRow("a quiet stick goes at once")
        << Script {reads(0, {left(first, 0.1)}, {left(first, 0.1)}), reads(8, {left(first, 0.2)}, {left(first, 0.2)})};
    // The window is shared: the second controller waits too, though it has sent nothing yet. 0.3
    // replaces 0.2, and the timer that comes early at 7 sends nothing and leaves 8 due.
    QTest::newRow("within the window the newest per controller and side waits for its end") << Script {
        reads(0, {left(first, 0.1)}, {left(first, 0.1)}),
        reads(1, {left(first, 0.2)}, {}, 8),
        reads(2, {left(second, 0.5)}, {}, 8),
        reads(3, {left(first, 0.3), right(first, 0.4)}, {}, 8),
        fires(7, {}, 8),
        fires(8, {left(first, 0.3), left(second, 0.5), right(first, 0.4)}),
        // That opened a window of its own.
        reads(9, {left(first, 0.6)}, {}, 16),
        fires(16, {left(first, 0.6)}),
    };
    // The move sent along with the press at 3 starts a new window, so the next one is due at 3 + 8
    // = 11.
    QTest::newRow("a button goes at once, after what waited") << Script {
        reads(0, {left(first, 0.1)}, {left(first, 0.1)}),
        reads(2, {left(first, 0.2)}, {}, 8),
        reads(3, {pressB}, {left(first, 0.2), pressB}),
        reads(4, {left(first, 0.3)}, {}, 11),
        fires(11, {left(first, 0.3)}),
    };
    QTest::newRow("a button alone opens no window")
        << Script {reads(0, {pressB}, {pressB}), reads(1, {left(first, 0.1)}, {left(first, 0.1)})};
    // 0.3 must not replace 0.2 here, or the press would no longer fall between the two positions.
    QTest::newRow("sticks read with a button go with it, in order") << Script {
        reads(0, {left(first, 0.1)}, {left(first, 0.1)}),
        reads(1, {left(first, 0.2), pressB, left(first, 0.3)}, {left(first, 0.2), pressB, left(first, 0.3)}),
    };
    // The timer set for 8 can still fire after the removal has emptied the queue.
    QTest::newRow("a leaving controller's waiting move goes before it") << Script {
        reads(0, {left(first, 0.1)}, {left(first, 0.1)}),
        reads(1, {left(first, 0.5)}, {}, 8),
        reads(2, {gone}, {left(first, 0.5), gone}),
        fires(8, {}),
    };
    QTest::newRow("an empty read changes nothing") << Script {
        reads(0, {left(first, 0.1)}, {left(first, 0.1)}),
        reads(1, {left(first, 0.2)}, {}, 8),
        reads(2, {}, {}, 8),
        fires(8, {left(first, 0.2)}),
    };
}

void TestStickCoalescer::handOver()
{
    QFETCH(Script, script);
    StickCoalescer coalescer(window);
    // This is the clock's epoch, so step times are plain offsets from zero.
    const Clock::time_point start;
    for (qsizetype i = 0; i < script.size(); ++i) {
        Step &step = script[i];
        const Clock::time_point now = start + std::chrono::milliseconds(step.ms);
        const std::vector<GamepadEvent> sent
            = step.read ? coalescer.take(std::move(*step.read), now) : coalescer.release(now);
        QVERIFY2(texts(sent) == texts(step.sent),
            qPrintable(u"step %1: %2"_s.arg(i + 1).arg(QString::fromUtf8(texts(sent).join(", ")))));
        const std::optional<Clock::time_point> due = coalescer.due();
        // A mismatch returns here, so *step.dueMs below is read only when it is set.
        QCOMPARE(due.has_value(), step.dueMs.has_value());
        if (due)
            QCOMPARE(*due, start + std::chrono::milliseconds(*step.dueMs));
    }
}

QTEST_GUILESS_MAIN(TestStickCoalescer)
#include "tst_stickcoalescer.moc"
