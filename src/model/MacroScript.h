#pragma once

#include "PadButton.h"
#include "StickPoint.h"

#include <QString>
#include <QStringView>

#include <chrono>
#include <optional>
#include <variant>
#include <vector>

namespace tovrin {

// One state of the controller held for a while: these buttons down, the sticks here, the rest
// released and centred.
struct MacroStep
{
    PadButtonSet buttons;
    PadSticks sticks;
    std::chrono::milliseconds duration {0};

    friend bool operator==(const MacroStep &, const MacroStep &) = default;
};

struct MacroLoop;

// A macro's body: steps and loops, in order.
using MacroNode = std::variant<MacroStep, MacroLoop>;

// A block played count times (0: until stopped).
struct MacroLoop
{
    int count = 0;
    std::vector<MacroNode> body;

    friend bool operator==(const MacroLoop &, const MacroLoop &) = default;
};

// Where and why a text is not a macro: line and column count from 1, the column in characters.
struct MacroError
{
    int line = 0;
    int column = 0;
    QString message;

    friend bool operator==(const MacroError &, const MacroError &) = default;
};

// The macro text format (docs/macros.md): one step a line, "A B 0.5s" holds A and B for half a
// second, "L_STICK@-100+000 0.75s" pushes the left stick fully left, a bare duration waits with
// nothing held, "LOOP n" ... "END" repeats (a bare "LOOP" until stopped), "#" starts a comment.
class MacroScript
{
public:
    // Bounds on outside text: a file or a settings value can hold anything.
    static constexpr qsizetype maxTextLength = 256 * 1024;
    static constexpr int maxSteps = 20000;
    static constexpr int maxDepth = 8;
    static constexpr int maxLoopCount = 100000;
    static constexpr std::chrono::milliseconds maxStepDuration {std::chrono::minutes(10)};

    // The macro in a text, or the first error in it.
    static std::variant<std::vector<MacroNode>, MacroError> parse(QStringView text);
    // Text that parses back to the same nodes, for nodes that parse could give: durations in
    // seconds ("0.5s", "2s"), sticks to the nearest whole percent, so a recording's finer stick
    // positions come back rounded.
    static QString format(const std::vector<MacroNode> &nodes);
    // How long one pass of the nodes takes, at most milliseconds::max(); nothing for a loop until
    // stopped inside.
    static std::optional<std::chrono::milliseconds> length(const std::vector<MacroNode> &nodes);
};

} // namespace tovrin
