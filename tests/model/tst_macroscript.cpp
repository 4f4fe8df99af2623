/*
 * Checks the text form of macros in both directions: text parsed to nodes, bad text refused with a
 * line, a column and a message, nodes written as text, and the time a list of nodes takes. Each
 * _data method fills the table for the check of the same name, and the small builders below keep
 * the expected nodes short. Many rows take their limits from the constants of MacroScript, but
 * some spell the numbers out, so a changed limit needs a look at those rows as well.
 */
#include "model/MacroScript.h"

#include <QTest>

using namespace tovrin;
using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

using Nodes = std::vector<MacroNode>;

namespace tovrin {

// Failures show the nodes as macro text.
char *toString(const Nodes &nodes)
{
    // QTest finds this overload through the namespace of the node types, which is why it stands in
    // tovrin, and it deletes the returned array itself.
    return QTest::toString(MacroScript::format(nodes));
}

} // namespace tovrin

class TestMacroScript : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parses_data();
    void parses();
    void rejects_data();
    void rejects();
    void formatsExactly_data();
    void formatsExactly();
    void roundTrips_data();
    void roundTrips();
    void length_data();
    void length();
};

// Without buttons or sticks this is a plain wait. It returns a MacroNode so that steps and loops
// can stand in one list.
static MacroNode step(std::chrono::milliseconds duration, std::initializer_list<PadButton> buttons = {},
    StickPoint left = {}, StickPoint right = {})
{
    MacroStep s;
    for (PadButton b : buttons)
        s.buttons.insert(b);
    s.sticks = {left, right};
    s.duration = duration;
    return s;
}

// A count of 0 is the endless loop, written as LOOP without a number.
static MacroNode loop(int count, Nodes body)
{
    return MacroLoop {count, std::move(body)};
}

// maxDepth loops, one inside the other, around a single step.
static Nodes deepest(int count)
{
    // Built from the inside out: the step comes first, and each turn wraps all there is so far in
    // one more loop. The old nodes are moved into the new loop before the assignment replaces
    // them.
    Nodes nodes {step(1s, {PadButton::a})};
    for (int i = 0; i < MacroScript::maxDepth; ++i)
        nodes = {loop(count, std::move(nodes))};
    return nodes;
}

// The text that matches deepest when its count is 2 and the depth is maxDepth. A depth of 2 gives
// LOOP 2, LOOP 2, A 1s, END, END, each on its own line.
static QString nested(int depth)
{
    return u"LOOP 2\n"_s.repeated(depth) + u"A 1s\n"_s + u"END\n"_s.repeated(depth);
}

void TestMacroScript::parses_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<Nodes>("expected");

    QTest::addRow("buttons held together") << u"A B 0.5s"_s << Nodes {step(500ms, {PadButton::a, PadButton::b})};
    QTest::addRow("names and units in any case")
        << u"zl Dup plus 2S\nr 250Ms"_s
        << Nodes {step(2s, {PadButton::zl, PadButton::dup, PadButton::plus}), step(250ms, {PadButton::r})};
    QTest::addRow("a wait") << u"1.25s"_s << Nodes {step(1250ms)};
    // Both limits are allowed values themselves, 1 ms and 600 s, and both units lead to the same
    // duration.
    QTest::addRow("shortest and longest") << u"0.001s\n1ms\n600s\n600000ms\n599.999S"_s
                                          << Nodes {step(1ms), step(1ms), step(600s), step(600s), step(599999ms)};
    QTest::addRow("leading zeros") << u"007ms\n00.50s"_s << Nodes {step(7ms), step(500ms)};
    // A stick takes two signed percentages, x and then y: +050-100 is 0.5 to the right and fully
    // down.
    QTest::addRow("sticks, y up") << u"L_STICK@-100+000 R_STICK@+050-100 0.75s"_s
                                  << Nodes {step(750ms, {}, {-1, 0}, {0.5, -1})};
    // One to three digits will do, so +5 is 0.05, and the sign of a zero has no meaning.
    QTest::addRow("sticks with short digits, among buttons")
        << u"r_stick@+5-0 A l_stick@-000+100 DRIGHT 1s"_s
        << Nodes {step(1s, {PadButton::a, PadButton::dright}, {0, 1}, {0.05, 0})};
    // Naming a centred stick leaves no trace in the step, which equals a plain wait.
    QTest::addRow("a centred stick named") << u"L_STICK@+000-000 1s"_s << Nodes {step(1s)};
    QTest::addRow("comments, blank lines, CRLF, tabs")
        << u"# title\r\n\r\n\tA\t1s  # hold A\r\n   \r\nB 1s#no space\r\n"_s
        << Nodes {step(1s, {PadButton::a}), step(1s, {PadButton::b})};
    QTest::addRow("nothing but comments") << u"# nothing\n\n  # yet\n"_s << Nodes {};
    QTest::addRow("empty") << QString() << Nodes {};
    QTest::addRow("nested loops")
        << u"LOOP 3\n    A 1s\n    loop 2 # inner\n        B 0.5s\n    End\n    0.25s\nEND\nX 1s\n"_s
        << Nodes {loop(3, {step(1s, {PadButton::a}), loop(2, {step(500ms, {PadButton::b})}), step(250ms)}),
               step(1s, {PadButton::x})};
    // Only steps and loops are barred after an endless loop; a comment may still follow.
    QTest::addRow("endless loop last") << u"A 1s\nLOOP\nB 1s\nEND\n# the end\n"_s
                                       << Nodes {step(1s, {PadButton::a}), loop(0, {step(1s, {PadButton::b})})};
    // Last means last in its own body, so an endless loop can close a counted one.
    QTest::addRow("endless loop last inside a counted one")
        << u"LOOP 2\nA 1s\nLOOP\nB 1s\nEND\nEND"_s
        << Nodes {loop(2, {step(1s, {PadButton::a}), loop(0, {step(1s, {PadButton::b})})})};
    QTest::addRow("loops nested as deep as allowed") << nested(MacroScript::maxDepth) << deepest(2);
    QTest::addRow("largest loop count") << u"LOOP 100000\nA 1s\nEND"_s
                                        << Nodes {loop(MacroScript::maxLoopCount, {step(1s, {PadButton::a})})};
    QTest::addRow("as many steps as allowed")
        << u"1s\n"_s.repeated(MacroScript::maxSteps) << Nodes(std::size_t(MacroScript::maxSteps), step(1s));
    // The line break and "A 1s" are five characters, so the text comes to exactly maxTextLength.
    QTest::addRow("as long as allowed") << u"#"_s.repeated(MacroScript::maxTextLength - 5) + u"\nA 1s"_s
                                        << Nodes {step(1s, {PadButton::a})};
}

void TestMacroScript::parses()
{
    QFETCH(QString, text);
    QFETCH(Nodes, expected);
    const auto result = MacroScript::parse(text);
    // QFAIL leaves the test, so std::get below is reached only with nodes. The message tells where
    // the text was refused.
    if (const auto *e = std::get_if<MacroError>(&result))
        QFAIL(qPrintable(u"%1:%2: %3"_s.arg(e->line).arg(e->column).arg(e->message)));
    QCOMPARE(std::get<Nodes>(result), expected);
}

void TestMacroScript::rejects_data()
{
    QTest::addColumn<QString>("text");
    // Lines and columns count from 1 and point at the start of the offending word.
    QTest::addColumn<int>("line");
    QTest::addColumn<int>("column");
    // Something the message must quote; empty when there is nothing to quote.
    QTest::addColumn<QString>("quotes");

    QTest::addRow("unknown input") << u"A Q 1s"_s << 1 << 3 << u"Q"_s;
    QTest::addRow("a look-alike letter") << u"drıght 1s"_s << 1 << 1 << u"drıght"_s;
    QTest::addRow("a button glued to its duration") << u"A1s"_s << 1 << 1 << u"A1s"_s;
    // A CRLF ends one line, not two, and a tab is one column: two spaces, B and the tab put QQ at
    // column 5.
    QTest::addRow("lines counted across CRLF and comments") << u"A 1s\r\n\r\n# Q\r\n  B\tQQ 1s"_s << 4 << 5 << u"QQ"_s;

    QTest::addRow("stick past full tilt") << u"A L_STICK@+101+000 1s"_s << 1 << 3 << u"L_STICK@+101+000"_s;
    QTest::addRow("stick with one axis") << u"R_STICK@+050 1s"_s << 1 << 1 << u"R_STICK@+050"_s;
    QTest::addRow("stick without signs") << u"L_STICK@050+050 1s"_s << 1 << 1 << QString();
    QTest::addRow("stick with four digits") << u"L_STICK@+0050+050 1s"_s << 1 << 1 << QString();
    QTest::addRow("stick with a tail") << u"L_STICK@+050+050x 1s"_s << 1 << 1 << QString();
    QTest::addRow("stick without position") << u"L_STICK 1s"_s << 1 << 1 << u"L_STICK"_s;

    QTest::addRow("duration without unit") << u"A 0.5"_s << 1 << 3 << u"0.5"_s;
    QTest::addRow("four decimals") << u"1.2345s"_s << 1 << 1 << u"1.2345s"_s;
    QTest::addRow("fractional milliseconds") << u"1.5ms"_s << 1 << 1 << QString();
    QTest::addRow("no digit before the point") << u".5s"_s << 1 << 1 << QString();
    QTest::addRow("no digit after the point") << u"1.s"_s << 1 << 1 << QString();
    QTest::addRow("negative duration") << u"-1s"_s << 1 << 1 << QString();
    QTest::addRow("minutes") << u"B 2m"_s << 1 << 3 << u"2m"_s;

    // When something is missing, the column is the one just after the last word: 4 after "A B",
    // and 2 in the next row, where a comment follows A.
    QTest::addRow("no duration") << u"A B"_s << 1 << 4 << QString();
    QTest::addRow("duration commented out") << u"A # 1s"_s << 1 << 2 << QString();
    QTest::addRow("input after the duration") << u"1s A"_s << 1 << 4 << u"A"_s;
    QTest::addRow("two durations") << u"A 1s 2s"_s << 1 << 6 << u"2s"_s;

    QTest::addRow("zero seconds") << u"0s"_s << 1 << 1 << u"0s"_s;
    QTest::addRow("zero milliseconds") << u"A 0.000s"_s << 1 << 3 << u"0.000s"_s;
    QTest::addRow("just past the longest") << u"A 600001ms"_s << 1 << 3 << u"600001ms"_s;
    // This is 600001 ms again, so the limit holds whichever unit is used.
    QTest::addRow("past the longest in seconds") << u"600.001s"_s << 1 << 1 << QString();
    // The number does not fit 64 bits and must still end in an error, not in a wrapped value.
    QTest::addRow("more digits than any number") << u"99999999999999999999999999ms"_s << 1 << 1 << QString();

    // The message names the button in its own spelling, A, though the text has a. The column is
    // that of the second mention.
    QTest::addRow("button twice, in other case") << u"A B a 1s"_s << 1 << 5 << u"A"_s;
    // A centred stick adds nothing to a step but still counts as named. The first word takes 16
    // columns and a space, so the second starts at 18.
    QTest::addRow("stick twice") << u"L_STICK@+000+000 L_STICK@+100+000 1s"_s << 1 << 18 << u"L_STICK"_s;

    QTest::addRow("loop count zero") << u"LOOP 0\nA 1s\nEND"_s << 1 << 6 << u"0"_s;
    QTest::addRow("loop count too large") << u"LOOP 100001\nA 1s\nEND"_s << 1 << 6 << u"100001"_s;
    QTest::addRow("loop count negative") << u"LOOP -2\nA 1s\nEND"_s << 1 << 6 << u"-2"_s;
    QTest::addRow("loop count a duration") << u"LOOP 2s\nA 1s\nEND"_s << 1 << 6 << u"2s"_s;
    QTest::addRow("step on the loop's line") << u"LOOP 2 A 1s\nEND"_s << 1 << 8 << u"A"_s;
    QTest::addRow("loop inside a step") << u"A LOOP 1s"_s << 1 << 3 << u"LOOP"_s;
    QTest::addRow("step on the end's line") << u"LOOP 2\nA 1s\nEND 1s"_s << 3 << 5 << u"1s"_s;

    QTest::addRow("end without loop") << u"A 1s\n  END"_s << 2 << 3 << QString();
    QTest::addRow("one end too many") << u"LOOP 2\nA 1s\nEND\nEND"_s << 4 << 1 << QString();
    // A loop left open is reported where it begins, not at the end of the text. With several open
    // it is the innermost: in the next two rows that is first the outer loop, as the inner one was
    // closed, and then the inner one.
    QTest::addRow("loop without end") << u"A 1s\n LOOP 2\nA 1s"_s << 2 << 2 << QString();
    QTest::addRow("outer loop without end") << u"LOOP 2\n  LOOP 3\n  A 1s\n  END\n"_s << 1 << 1 << QString();
    QTest::addRow("inner loop without end") << u"LOOP 2\n  LOOP 3\n  A 1s\n"_s << 2 << 3 << QString();
    // An empty body is likewise reported at the LOOP line, although it is only known to be empty
    // once END comes.
    QTest::addRow("empty loop") << u"LOOP 2\n# nothing yet\nEND"_s << 1 << 1 << QString();
    QTest::addRow("empty endless loop") << u"A 1s\nLOOP\nEND"_s << 2 << 1 << QString();
    QTest::addRow("empty inner loop") << u"LOOP 2\n  LOOP 3\n  END\nA 1s\nEND"_s << 2 << 3 << QString();
    // With one LOOP to a line, the first one too deep stands on line maxDepth + 1. The limit
    // quoted is written out, so it has to change along with the constant.
    QTest::addRow("nested too deep") << nested(MacroScript::maxDepth + 1) << MacroScript::maxDepth + 1 << 1 << u"8"_s;

    QTest::addRow("step after an endless loop") << u"LOOP\nA 1s\nEND\n  B 1s"_s << 4 << 3 << QString();
    QTest::addRow("loop after an endless loop") << u"LOOP\nA 1s\nEND\nLOOP 2\nB 1s\nEND"_s << 4 << 1 << QString();
    QTest::addRow("step after an endless loop inside a loop")
        << u"LOOP 2\n LOOP\n A 1s\n END\n B 1s\nEND"_s << 5 << 2 << QString();
    QTest::addRow("step after a loop holding an endless one")
        << u"LOOP 2\n LOOP\n  A 1s\n END\nEND\n\nX 1s"_s << 7 << 1 << QString();

    QTest::addRow("one step too many") << u"A 1s\n"_s.repeated(MacroScript::maxSteps + 1) << MacroScript::maxSteps + 1
                                       << 1 << u"20000"_s;
    // 262144 characters are 52428 lines of five and four more: the first one past them ends line 52429.
    QTest::addRow("one character too many")
        << u"A 1s\n"_s.repeated(MacroScript::maxTextLength / 5 + 1) << 52429 << 5 << u"262144"_s;
    // Columns count characters: each emoji is two UTF-16 units.
    QTest::addRow("too long, columns in characters") << u"##"_s + u"😀"_s.repeated(MacroScript::maxTextLength / 2) << 1
                                                     << MacroScript::maxTextLength / 2 + 2 << QString();
}

void TestMacroScript::rejects()
{
    QFETCH(QString, text);
    QFETCH(int, line);
    QFETCH(int, column);
    QFETCH(QString, quotes);
    const auto result = MacroScript::parse(text);
    // Must come before std::get, which throws if the text was accepted.
    QVERIFY(std::holds_alternative<MacroError>(result));
    const auto &error = std::get<MacroError>(result);
    QCOMPARE(error.line, line);
    QCOMPARE(error.column, column);
    QVERIFY(!error.message.isEmpty());
    if (!quotes.isEmpty())
        QVERIFY2(error.message.contains(quotes), qPrintable(error.message));
}

void TestMacroScript::formatsExactly_data()
{
    QTest::addColumn<Nodes>("nodes");
    QTest::addColumn<QString>("text");

    // The order in the text is fixed and not that of insertion: DRIGHT goes in first here and
    // comes out last.
    QTest::addRow("buttons in their order, then sticks")
        << Nodes {step(1250ms, {PadButton::dright, PadButton::zr, PadButton::a}, {-1, 0}, {0.5, -1})}
        << u"A ZR DRIGHT L_STICK@-100+000 R_STICK@+050-100 1.25s\n"_s;
    QTest::addRow("durations in seconds, trimmed")
        << Nodes {step(500ms), step(2s), step(1ms), step(10ms), step(600s)} << u"0.5s\n2s\n0.001s\n0.01s\n600s\n"_s;
    // Rounded, not cut: -0.876 becomes -088 and 0.996 becomes +100. A small negative that rounds
    // to zero is written +000, and the stick is still named because its other axis is not zero.
    QTest::addRow("recorded sticks to the nearest percent")
        << Nodes {step(1s, {}, {0.123456, -0.876}, {-0.0049, 0.996})} << u"L_STICK@+012-088 R_STICK@+000+100 1s\n"_s;
    // 0.4 percent rounds to 0 on both axes, so the stick would read as centred and is dropped.
    QTest::addRow("a stick within half a percent of centre left out")
        << Nodes {step(1s, {PadButton::b}, {0.004, -0.004})} << u"B 1s\n"_s;
    QTest::addRow("sticks past full tilt held to it") << Nodes {step(1s, {}, {1.5, -7})} << u"L_STICK@+100-100 1s\n"_s;
    // Four spaces for each level, with END back in line with its LOOP.
    QTest::addRow("loops indented") << Nodes {
        loop(2, {step(1s, {PadButton::a}), loop(0, {step(500ms, {PadButton::b})})}),
        step(1s)} << u"LOOP 2\n    A 1s\n    LOOP\n        B 0.5s\n    END\nEND\n1s\n"_s;
    QTest::addRow("nothing") << Nodes {} << QString();
}

void TestMacroScript::formatsExactly()
{
    QFETCH(Nodes, nodes);
    QFETCH(QString, text);
    QCOMPARE(MacroScript::format(nodes), text);
}

void TestMacroScript::roundTrips_data()
{
    QTest::addColumn<Nodes>("nodes");

    MacroStep everything;
    for (PadButton b : allPadButtons)
        everything.buttons.insert(b);
    // Whole percentages only, because format rounds to them and a finer value would not come back
    // equal.
    everything.sticks = {{-1, 1}, {0.01, -0.99}};
    everything.duration = MacroScript::maxStepDuration;

    QTest::addRow("every input at once") << Nodes {everything};
    // Text is written in seconds with up to three decimals, so each millisecond survives: 61234 ms
    // goes out as 61.234s.
    QTest::addRow("waits and odd durations") << Nodes {step(1ms), step(999ms), step(1001ms), step(61234ms)};
    QTest::addRow("one stick each") << Nodes {step(1s, {}, {0, -0.37}), step(1s, {PadButton::y}, {}, {0.42, 0})};
    QTest::addRow("loops side by side and nested") << Nodes {loop(2, {step(1s, {PadButton::l})}),
        loop(MacroScript::maxLoopCount, {step(20ms, {PadButton::r}), loop(3, {step(1s), loop(1, {step(1s)})})}),
        step(1s, {PadButton::home})};
    QTest::addRow("nested as deep as allowed") << deepest(7);
    QTest::addRow("endless loop last, deep inside")
        << Nodes {step(1s), loop(2, {step(1s), loop(0, {step(5ms, {PadButton::capture})})})};
}

void TestMacroScript::roundTrips()
{
    QFETCH(Nodes, nodes);
    const QString text = MacroScript::format(nodes);
    const auto back = MacroScript::parse(text);
    // On failure the text is shown, as the nodes alone would not tell what the parser was given.
    QVERIFY2(std::holds_alternative<Nodes>(back), qPrintable(text));
    QCOMPARE(std::get<Nodes>(back), nodes);
}

void TestMacroScript::length_data()
{
    QTest::addColumn<Nodes>("nodes");
    // -1: nothing, the macro has no end.
    QTest::addColumn<qint64>("expected");

    QTest::addRow("nothing") << Nodes {} << qint64(0);
    QTest::addRow("steps") << Nodes {step(1s), step(250ms, {PadButton::a})} << qint64(1250);
    // The inner loop takes 2 * 250 = 500, the outer body 500 + 500 = 1000, three times that is
    // 3000, and the first second makes 4000.
    QTest::addRow("loops times their count")
        << Nodes {step(1s), loop(3, {step(500ms), loop(2, {step(250ms)})})} << qint64(1000 + 3 * (500 + 2 * 250));
    QTest::addRow("endless") << Nodes {step(1s), loop(0, {step(1s)})} << qint64(-1);
    // One endless loop at any depth leaves the whole macro without a length, whatever the counts
    // around it.
    QTest::addRow("endless inside a counted loop") << Nodes {loop(2, {step(1s), loop(0, {step(1s)})})} << qint64(-1);
    // Each level multiplies by 100000, so by the fourth the 1000 ms have grown to 10^23, past 64
    // bits. The length then stays at the largest value instead of wrapping round.
    QTest::addRow("beyond what milliseconds hold")
        << deepest(MacroScript::maxLoopCount) << qint64(std::chrono::milliseconds::max().count());
}

void TestMacroScript::length()
{
    QFETCH(Nodes, nodes);
    QFETCH(qint64, expected);
    const auto length = MacroScript::length(nodes);
    if (expected < 0) {
        // An empty result stands for no end, which keeps it apart from the length 0 of an empty
        // macro.
        QVERIFY(!length);
    } else {
        QVERIFY(length);
        QCOMPARE(length->count(), expected);
    }
}

QTEST_GUILESS_MAIN(TestMacroScript)
#include "tst_macroscript.moc"
