/*
 * Turns macro text into a tree of steps and loops, writes such a tree back as text, and works out
 * how long one pass of it lasts. Parsing goes line by line: each line is split into words that
 * remember their column, and a stack holds the levels still open. LOOP pushes a level, END folds
 * the top level into the one below, and a step is appended to the top. The first mistake ends the
 * parse with its line, column and a translated message. Nothing is kept between calls.
 */
#include "MacroScript.h"

#include <QCoreApplication>
#include <QtNumeric>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace tovrin {

namespace {

using std::chrono::milliseconds;
using namespace Qt::StringLiterals;

// A word of a line and the character it starts at.
struct Token
{
    // A view into the text being parsed, so a token must not outlive that text.
    QStringView text;
    int column = 0;
};

// The macro being read at one level: the text's top, or an open LOOP.
struct Block
{
    std::vector<MacroNode> body;
    // 0 stands for a LOOP without a count. Line and column are those of the LOOP word, kept for
    // mistakes that only show at its END or at the end of the text.
    int count = 0;
    int line = 0;
    int column = 0;
    // The line of a LOOP without a count that this level never gets past; 0 while there is none.
    int endlessLine = 0;
};

constexpr QLatin1StringView loopWord("LOOP");
constexpr QLatin1StringView endWord("END");
constexpr std::array<QLatin1StringView, 2> stickWords = {QLatin1StringView("L_STICK"), QLatin1StringView("R_STICK")};

// A run of digits counts up to here and no further: far past every limit, and never an overflow.
constexpr qint64 digitsCap = qint64 {1} << 50;

bool isSeparator(QChar c)
{
    return c == u' ' || c == u'\t';
}

// ASCII digits only: QChar::isDigit() also accepts other scripts' digits, and number() subtracts
// '0' to get a value.
bool isDigit(QChar c)
{
    return c >= u'0' && c <= u'9';
}

char16_t asciiUpper(QChar c)
{
    const char16_t u = c.unicode();
    return u >= u'a' && u <= u'z' ? char16_t(u - u'a' + u'A') : u;
}

// ASCII only: Unicode's case folding would let "ſ" or "ı" spell a name.
bool startsWithWord(QStringView text, QLatin1StringView upper)
{
    if (text.size() < upper.size())
        return false;
    for (qsizetype i = 0; i < upper.size(); ++i) {
        if (asciiUpper(text[i]) != char16_t(upper[i].unicode()))
            return false;
    }
    return true;
}

bool isWord(QStringView text, QLatin1StringView upper)
{
    return text.size() == upper.size() && startsWithWord(text, upper);
}

bool endsWithWord(QStringView text, QLatin1StringView upper)
{
    // The size is tested first because last() must not be asked for more than the text has.
    return text.size() >= upper.size() && isWord(text.last(upper.size()), upper);
}

// The second half of a surrogate pair: not a character of its own.
bool continuesPair(QStringView text, qsizetype i)
{
    return i > 0 && text[i].isLowSurrogate() && text[i - 1].isHighSurrogate();
}

// The character a UTF-16 index of a line is in, counted from 1.
int columnAt(QStringView line, qsizetype index)
{
    // Counts the characters that start before the index. With one surrogate pair followed by A,
    // index 2 has one start before it, so A is in column 2.
    int starts = 0;
    for (qsizetype i = 0; i < index; ++i) {
        if (!continuesPair(line, i))
            ++starts;
    }
    // An index inside a pair is in the character the pair's first half started.
    return index < line.size() && continuesPair(line, index) ? starts : starts + 1;
}

// Splits at spaces and tabs once a # comment is cut off. "A  0.5s" gives A at column 1 and 0.5s at
// column 4.
std::vector<Token> words(QStringView line)
{
    if (const qsizetype comment = line.indexOf(u'#'); comment >= 0)
        line.truncate(comment);
    std::vector<Token> result;
    int column = 1;
    qsizetype start = -1;
    int startColumn = 0;
    // Runs one index past the end, which counts as a separator, so a word that reaches the end of
    // the line is closed too.
    for (qsizetype i = 0; i <= line.size(); ++i) {
        const bool separator = i == line.size() || isSeparator(line[i]);
        if (separator && start >= 0) {
            result.push_back({line.sliced(start, i - start), startColumn});
            start = -1;
        } else if (!separator && start < 0) {
            start = i;
            startColumn = column;
        }
        if (i < line.size() && !continuesPair(line, i))
            ++column;
    }
    return result;
}

// Reads an unsigned whole number. Empty text, a sign or another character gives nothing, and
// callers rely on that to reject malformed words.
std::optional<qint64> number(QStringView text)
{
    if (text.isEmpty())
        return std::nullopt;
    qint64 value = 0;
    for (QChar c : text) {
        if (!isDigit(c))
            return std::nullopt;
        // Capping after each digit keeps value * 10 far inside qint64, however many digits are
        // written. The result is still too big for the callers' range checks, so they refuse it.
        value = std::min(value * 10 + (c.unicode() - u'0'), digitsCap);
    }
    return value;
}

// "0.5s", "2s" or "250ms"; seconds take at most three decimals so that every duration is exact.
std::optional<milliseconds> duration(QStringView text)
{
    // Tested before S, because "250ms" ends with an S as well.
    if (endsWithWord(text, QLatin1StringView("MS"))) {
        const auto ms = number(text.chopped(2));
        return ms ? std::optional(milliseconds(*ms)) : std::nullopt;
    }
    if (!endsWithWord(text, QLatin1StringView("S")))
        return std::nullopt;
    QStringView whole = text.chopped(1);
    QStringView fraction;
    // "0.5s" splits into whole "0" and fraction "5". "2.s" fails here on its empty fraction, and
    // ".5s" fails below because number() refuses the empty whole part.
    if (const qsizetype point = whole.indexOf(u'.'); point >= 0) {
        fraction = whole.sliced(point + 1);
        whole.truncate(point);
        if (fraction.isEmpty() || fraction.size() > 3)
            return std::nullopt;
    }
    const auto seconds = number(whole);
    if (!seconds)
        return std::nullopt;
    qint64 thousandths = 0;
    if (!fraction.isEmpty()) {
        const auto digits = number(fraction);
        if (!digits)
            return std::nullopt;
        thousandths = *digits;
        // Scales the fraction to thousandths by its number of digits: "5" becomes 500, while "05"
        // becomes 50.
        for (qsizetype i = fraction.size(); i < 3; ++i)
            thousandths *= 10;
    }
    // Cannot overflow: seconds stop at digitsCap, and a thousand times that still fits in qint64.
    return milliseconds(*seconds * 1000 + thousandths);
}

// A sign and one to three digits, -100 to 100.
std::optional<int> percent(QStringView text)
{
    if (text.size() < 2 || text.size() > 4 || (text[0] != u'+' && text[0] != u'-'))
        return std::nullopt;
    const auto value = number(text.sliced(1));
    if (!value || *value > 100)
        return std::nullopt;
    return text[0] == u'-' ? -int(*value) : int(*value);
}

// "@-100+050" after the stick's name.
std::optional<StickPoint> stickPosition(QStringView text)
{
    // The shortest position is "@+0+0", five characters, so axes below is never empty.
    if (text.size() < 5 || text[0] != u'@')
        return std::nullopt;
    const QStringView axes = text.sliced(1);
    // Starts at 1 to step over the sign of x; the next sign begins y. "-100+050" splits at 4 into
    // "-100" and "+050", giving x = -1.0 and y = 0.5. Without a second sign y is empty, and
    // percent() refuses it.
    qsizetype split = 1;
    while (split < axes.size() && axes[split] != u'+' && axes[split] != u'-')
        ++split;
    const auto x = percent(axes.first(split));
    const auto y = percent(axes.sliced(split));
    if (!x || !y)
        return std::nullopt;
    return StickPoint {*x / 100.0, *y / 100.0};
}

// Compares the whole word, so L does not match the start of ZL's or a stick's longer name.
std::optional<PadButton> button(QStringView text)
{
    for (PadButton b : allPadButtons) {
        if (isWord(text, rawValue(b)))
            return b;
    }
    return std::nullopt;
}

// Always in seconds, with no trailing zeros: 2000 ms gives "2s", 250 ms gives "0.25s", and 50 ms
// is padded to "050" and trimmed to "0.05s".
QString written(milliseconds d)
{
    const qint64 ms = d.count();
    // Negated as unsigned, so that even the smallest qint64, which has no positive counterpart,
    // gets its right magnitude.
    const quint64 magnitude = ms < 0 ? 0 - quint64(ms) : quint64(ms);
    QString text = (ms < 0 ? u"-"_s : QString()) + QString::number(magnitude / 1000);
    if (const quint64 thousandths = magnitude % 1000) {
        QString decimals = QString::number(thousandths).rightJustified(3, u'0');
        while (decimals.endsWith(u'0'))
            decimals.chop(1);
        text += u'.' + decimals;
    }
    return text + u's';
}

// Whole percent, within full tilt.
int roundedPercent(double value)
{
    // clamp() would let NaN through, and lround() has no defined result for it.
    if (std::isnan(value))
        return 0;
    return int(std::lround(std::clamp(value, -1.0, 1.0) * 100));
}

QString writtenPercent(int value)
{
    // The sign is written even for zero, since percent() demands one and stickPosition() finds y
    // by it: -5 gives "-005", 0 gives "+000".
    return QChar(value < 0 ? u'-' : u'+') + QString::number(std::abs(value)).rightJustified(3, u'0');
}

// Calls itself for each loop body, one depth further in. The indent is for readers only; words()
// skips it.
void write(QString &out, const std::vector<MacroNode> &nodes, int depth)
{
    const QString indent(depth * 4, u' ');
    for (const MacroNode &node : nodes) {
        if (const auto *loop = std::get_if<MacroLoop>(&node)) {
            out += indent + loopWord;
            // A count of 0 must be written as a bare LOOP, because parse() refuses "LOOP 0".
            if (loop->count != 0)
                out += u' ' + QString::number(loop->count);
            out += u'\n';
            write(out, loop->body, depth + 1);
            out += indent + endWord + u'\n';
            continue;
        }
        const auto &step = std::get<MacroStep>(node);
        out += indent;
        // Follows the order of allPadButtons, so buttons come out in one fixed order, whatever
        // order they were typed in.
        for (PadButton b : allPadButtons) {
            if (step.buttons.contains(b)) {
                out += rawValue(b);
                out += u' ';
            }
        }
        const std::array<StickPoint, 2> sticks = {step.sticks.left, step.sticks.right};
        for (std::size_t side = 0; side < sticks.size(); ++side) {
            const int x = roundedPercent(sticks[side].x);
            const int y = roundedPercent(sticks[side].y);
            // Tested after rounding: a tilt of 0.004 on both axes becomes 0 and is left out. A
            // step with no buttons and both sticks at rest is just its duration, a pause.
            if (x != 0 || y != 0) {
                out += stickWords[side];
                out += u'@' + writtenPercent(x) + writtenPercent(y) + u' ';
            }
        }
        out += written(step.duration) + u'\n';
    }
}

// A sum overflows only when both numbers have the same sign, so the sign of b tells which end was
// passed.
qint64 saturatedAdd(qint64 a, qint64 b)
{
    qint64 sum = 0;
    if (qAddOverflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return sum;
}

// An overflowing product has no zero factor, so equal signs mean it went past the maximum and
// different signs past the minimum.
qint64 saturatedMul(qint64 a, qint64 b)
{
    qint64 product = 0;
    if (qMulOverflow(a, b, &product))
        return (a < 0) == (b < 0) ? std::numeric_limits<qint64>::max() : std::numeric_limits<qint64>::min();
    return product;
}

MacroError error(int line, const Token &token, const QString &message)
{
    return {line, token.column, message};
}

QString wrongPlace(QStringView word)
{
    return QCoreApplication::translate("MacroScript", "LOOP 和 END 要各占一行：“%1”不应写在这里").arg(word);
}

} // namespace

// Returns the finished tree or the first mistake. The first block is the text's top level and is
// never popped, so blocks.back() is valid throughout.
std::variant<std::vector<MacroNode>, MacroError> MacroScript::parse(QStringView text)
{
    if (text.size() > maxTextLength) {
        // Points at the first character past the limit.
        const QStringView kept = text.first(maxTextLength);
        // Without a newline lastIndexOf() gives -1, which makes the line start at 0. The limit
        // itself counts UTF-16 units, while the column reported counts characters.
        const qsizetype lineStart = kept.lastIndexOf(u'\n') + 1;
        return MacroError {int(kept.count(u'\n')) + 1, columnAt(text.sliced(lineStart), maxTextLength - lineStart),
            QCoreApplication::translate("MacroScript", "宏太长：最多 %1 个字符").arg(maxTextLength)};
    }

    std::vector<Block> blocks(1);
    int steps = 0;
    int lineNumber = 0;
    // With <=, empty text still gives one empty line, and so an empty macro, not an error. At the
    // last line end is text.size(), and start then moves past it and ends the loop.
    for (qsizetype start = 0; start <= text.size();) {
        qsizetype end = text.indexOf(u'\n', start);
        if (end < 0)
            end = text.size();
        QStringView line = text.sliced(start, end - start);
        start = end + 1;
        ++lineNumber;
        // Lets text with CRLF line ends through; the \r would otherwise stick to the last word.
        if (line.endsWith(u'\r'))
            line.chop(1);

        // Blank and comment lines give no tokens but have already been counted, so reported line
        // numbers match the text.
        const std::vector<Token> tokens = words(line);
        if (tokens.empty())
            continue;
        const Token &first = tokens.front();
        // Nothing after a level's endless loop ever plays, so writing anything there is a mistake.
        const auto unreachable = [&]() -> std::optional<MacroError> {
            if (const int endless = blocks.back().endlessLine)
                return error(lineNumber, first,
                    QCoreApplication::translate("MacroScript",
                        "这里永远执行不到：第 %1 行的 LOOP "
                        "没有次数，会一直重复。给它写上次数，或把这里的内容移到它前面")
                        .arg(endless));
            return std::nullopt;
        };

        if (isWord(first.text, loopWord)) {
            int count = 0;
            if (tokens.size() > 1) {
                const Token &word = tokens[1];
                const auto n = number(word.text);
                // 0 is refused because in the tree it means a loop without a count.
                if (!n || *n < 1 || *n > maxLoopCount)
                    return error(lineNumber, word,
                        QCoreApplication::translate(
                            "MacroScript", "LOOP 的次数“%1”不对：应写 1 到 %2 的整数；一直重复就只写 LOOP")
                            .arg(word.text, QString::number(maxLoopCount)));
                count = int(*n);
            }
            if (tokens.size() > 2)
                return error(lineNumber, tokens[2], wrongPlace(tokens[2].text));
            // Asked only after the line's own words have passed, so a wrong word is reported ahead
            // of the line being out of reach.
            if (auto e = unreachable())
                return *e;
            // The size includes the top level: with maxDepth loops open it is maxDepth + 1, and
            // one more LOOP is refused. This also bounds the recursion of write() and length() for
            // parsed macros.
            if (blocks.size() > std::size_t(maxDepth))
                return error(lineNumber, first,
                    QCoreApplication::translate("MacroScript", "循环嵌套太深：最多套 %1 层").arg(maxDepth));
            blocks.push_back({{}, count, lineNumber, first.column, 0});
            continue;
        }

        if (isWord(first.text, endWord)) {
            if (tokens.size() > 1)
                return error(lineNumber, tokens[1], wrongPlace(tokens[1].text));
            if (blocks.size() == 1)
                return error(
                    lineNumber, first, QCoreApplication::translate("MacroScript", "这个 END 前面没有对应的 LOOP"));
            // Moved out before pop_back(), which destroys the block; its body goes into the
            // parent's loop below.
            Block closed = std::move(blocks.back());
            blocks.pop_back();
            if (closed.body.empty())
                return MacroError {closed.line, closed.column,
                    QCoreApplication::translate("MacroScript", "循环是空的：在 LOOP 和 END 之间至少写一步")};
            blocks.back().endlessLine = closed.count == 0 ? closed.line : closed.endlessLine;
            blocks.back().body.emplace_back(MacroLoop {closed.count, std::move(closed.body)});
            continue;
        }

        MacroStep step;
        // Kept apart from the positions, because a stick written as @+0+0 is at rest and its value
        // would not show that it was named.
        std::array<bool, 2> sticksNamed = {false, false};
        std::optional<milliseconds> held;
        for (const Token &word : tokens) {
            // The duration does not end the loop; any word after it arrives here and is refused.
            if (held)
                return error(lineNumber, word,
                    QCoreApplication::translate("MacroScript", "“%1”写在了时长之后：一行只写一个时长，放在最后")
                        .arg(word.text));
            if (isWord(word.text, loopWord) || isWord(word.text, endWord))
                return error(lineNumber, word, wrongPlace(word.text));
            const auto repeated = [&](QLatin1StringView name) {
                return error(lineNumber, word,
                    QCoreApplication::translate("MacroScript", "%1 在这一行写了两次：每个按键或摇杆一行只写一次")
                        .arg(name));
            };
            if (const auto b = button(word.text)) {
                if (step.buttons.contains(*b))
                    return repeated(rawValue(*b));
                step.buttons.insert(*b);
                continue;
            }
            // Matches the start only, so that a stick name with a bad or missing position gets the
            // message about positions, not the one about unknown words.
            const auto side = std::find_if(stickWords.begin(), stickWords.end(),
                [&](QLatin1StringView name) { return startsWithWord(word.text, name); });
            if (side != stickWords.end()) {
                const auto point = stickPosition(word.text.sliced(side->size()));
                if (!point)
                    return error(lineNumber, word,
                        QCoreApplication::translate("MacroScript",
                            "“%1”不是摇杆位置：应写成 L_STICK@ 或 R_STICK@ 加上 x 和 y，各带正负号，在 -100 到 +100 "
                            "之间（y 向上为正），如 L_STICK@-100+000（向左推到底）")
                            .arg(word.text));
                const std::size_t index = std::size_t(side - stickWords.begin());
                if (sticksNamed[index])
                    return repeated(*side);
                sticksNamed[index] = true;
                (index == 0 ? step.sticks.left : step.sticks.right) = *point;
                continue;
            }
            // Words are never empty, so index 0 exists. No valid duration starts with a point or a
            // sign, but such words are sent on to get the message about durations.
            const QChar lead = word.text[0];
            if (isDigit(lead) || lead == u'.' || lead == u'+' || lead == u'-') {
                const auto d = duration(word.text);
                if (!d)
                    return error(lineNumber, word,
                        QCoreApplication::translate(
                            "MacroScript", "“%1”不是时长：应写成 0.5s、2s（秒，最多三位小数）或 250ms（整毫秒）")
                            .arg(word.text));
                if (*d <= milliseconds::zero() || *d > maxStepDuration)
                    return error(lineNumber, word,
                        QCoreApplication::translate("MacroScript", "时长 %1 超出范围：应大于 0，最长 %2")
                            .arg(word.text, written(maxStepDuration)));
                held = d;
                continue;
            }
            return error(lineNumber, word,
                QCoreApplication::translate("MacroScript",
                    "“%1”不是按键也不是摇杆：按键有 A B X Y L R ZL ZR PLUS MINUS HOME CAPTURE LSTICK RSTICK DUP "
                    "DDOWN DLEFT DRIGHT，摇杆写成 L_STICK@-100+000 这样")
                    .arg(word.text));
        }
        if (!held) {
            // Every word before passed, so they are ASCII: the column just past the last one.
            const Token &last = tokens.back();
            return MacroError {lineNumber, last.column + int(last.text.size()),
                QCoreApplication::translate("MacroScript", "缺少时长：每一步最后要写按住多久，如 0.5s 或 250ms")};
        }
        // END makes no such check: it has to be able to close a level whose last entry is an
        // endless loop.
        if (auto e = unreachable())
            return *e;
        // Counts steps as written across all levels; a step inside LOOP 5 counts once.
        if (++steps > maxSteps)
            return error(lineNumber, first,
                QCoreApplication::translate("MacroScript", "步骤太多：一个宏最多 %1 步").arg(maxSteps));
        step.duration = *held;
        blocks.back().body.emplace_back(step);
    }

    // Levels other than the top are left, so some LOOP was not closed. The innermost one is
    // reported.
    if (blocks.size() > 1) {
        const Block &open = blocks.back();
        return MacroError {open.line, open.column,
            QCoreApplication::translate("MacroScript", "这个 LOOP 没有对应的 END：在循环的最后一步后面加一行 END")};
    }
    // The move is needed: the body is part of a vector element, not a local variable, and would be
    // copied otherwise.
    return std::move(blocks.front().body);
}

QString MacroScript::format(const std::vector<MacroNode> &nodes)
{
    QString out;
    write(out, nodes, 0);
    return out;
}

// Time of one pass through the nodes, or nothing when a loop at any depth has no count. A 500 ms
// step followed by LOOP 3 around 200 ms gives 500 + 3 * 200 = 1100 ms.
std::optional<milliseconds> MacroScript::length(const std::vector<MacroNode> &nodes)
{
    qint64 total = 0;
    for (const MacroNode &node : nodes) {
        if (const auto *loop = std::get_if<MacroLoop>(&node)) {
            if (loop->count == 0)
                return std::nullopt;
            const auto body = length(loop->body);
            if (!body)
                return std::nullopt;
            // Counts of nested loops multiply, so a sum or product too big for qint64 stays at its
            // limit instead of overflowing.
            total = saturatedAdd(total, saturatedMul(body->count(), loop->count));
        } else {
            total = saturatedAdd(total, std::get<MacroStep>(node).duration.count());
        }
    }
    return milliseconds(total);
}

} // namespace tovrin
