// A macro's text, from a file or the settings: what it reads must be a macro the player can run
// (every limit kept, nothing after an endless loop) that reads back the same from its own text, and
// an error must point at a place in the text.
#include "FuzzCheck.h"

#include "model/MacroScript.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

using namespace tovrin;

namespace {

bool withinTilt(double value)
{
    // Whole percent, as the text writes it; written so that NaN fails too.
    return value >= -1 && value <= 1 && std::round(value * 100) / 100.0 == value;
}

struct Walk
{
    int steps = 0;
    bool endless = false;
};

// Checks what parse promises of nodes at a depth and says whether they ever end.
Walk walk(const std::vector<MacroNode> &nodes, int depth, Walk found = {})
{
    TOVRIN_FUZZ_CHECK(depth <= MacroScript::maxDepth);
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        // Only the last node of a level may be one that never ends.
        TOVRIN_FUZZ_CHECK(!found.endless);
        if (const auto *loop = std::get_if<MacroLoop>(&nodes[i])) {
            TOVRIN_FUZZ_CHECK(loop->count >= 0 && loop->count <= MacroScript::maxLoopCount);
            TOVRIN_FUZZ_CHECK(!loop->body.empty());
            found = walk(loop->body, depth + 1, {found.steps, false});
            found.endless = found.endless || loop->count == 0;
        } else {
            const auto &step = std::get<MacroStep>(nodes[i]);
            TOVRIN_FUZZ_CHECK(step.duration.count() > 0 && step.duration <= MacroScript::maxStepDuration);
            for (StickPoint point : {step.sticks.left, step.sticks.right})
                TOVRIN_FUZZ_CHECK(withinTilt(point.x) && withinTilt(point.y));
            ++found.steps;
        }
    }
    return found;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString text = QString::fromUtf8(QByteArrayView(data, qsizetype(size)));
    const auto parsed = MacroScript::parse(text);

    if (const auto *error = std::get_if<MacroError>(&parsed)) {
        TOVRIN_FUZZ_CHECK(!error->message.isEmpty());
        const QStringList lines = text.split(u'\n');
        TOVRIN_FUZZ_CHECK(error->line >= 1 && error->line <= lines.size());
        // At most just past the line's end, where a missing duration goes.
        const qsizetype characters = lines[error->line - 1].toUcs4().size();
        TOVRIN_FUZZ_CHECK(error->column >= 1 && error->column <= characters + 1);
        return 0;
    }

    const auto &nodes = std::get<std::vector<MacroNode>>(parsed);
    const Walk found = walk(nodes, 0);
    TOVRIN_FUZZ_CHECK(found.steps <= MacroScript::maxSteps);
    // An endless loop anywhere is the last thing of its levels, so the macro never ends.
    TOVRIN_FUZZ_CHECK(MacroScript::length(nodes).has_value() == !found.endless);

    const auto again = MacroScript::parse(MacroScript::format(nodes));
    TOVRIN_FUZZ_CHECK(std::holds_alternative<std::vector<MacroNode>>(again));
    TOVRIN_FUZZ_CHECK(std::get<std::vector<MacroNode>>(again) == nodes);
    return 0;
}
