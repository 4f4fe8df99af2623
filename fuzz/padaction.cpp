// A stored key binding's action: read back from its own encoding it must be the same action, and a
// failure must say where it is.
#include "FuzzCheck.h"
#include "JsonValues.h"

#include "model/PadAction.h"

#include <cstddef>
#include <cstdint>

using namespace tovrin;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QString where = u"keyBindings.0.action"_s;
    for (const QJsonValue &value : jsonValues(QByteArrayView(data, qsizetype(size)))) {
        const auto decoded = PadAction::fromJson(value, where);
        if (const auto *action = std::get_if<PadAction>(&decoded)) {
            TOVRIN_FUZZ_CHECK(PadAction::allCases().contains(*action));
            TOVRIN_FUZZ_CHECK(!action->label().isEmpty());
            const auto again = PadAction::fromJson(action->toJson());
            TOVRIN_FUZZ_CHECK(std::holds_alternative<PadAction>(again) && std::get<PadAction>(again) == *action);
        } else {
            const auto &error = std::get<PadActionDecodeError>(decoded);
            TOVRIN_FUZZ_CHECK(error.codingPath.startsWith(where) && !error.description.isEmpty());
        }
    }
    return 0;
}
