// The stored key bindings: each element on its own (KeyBinding) and the whole stored array
// (KeyMap::decode); whatever is read must survive being written and read again.
#include "FuzzCheck.h"
#include "JsonValues.h"

#include "keyboard/KeyBinding.h"
#include "keyboard/KeyMap.h"

#include <cstddef>
#include <cstdint>

using namespace tovrin;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView input(data, qsizetype(size));
    for (const QJsonValue &value : jsonValues(input)) {
        if (const std::optional<KeyBinding> binding = KeyBinding::fromJson(value))
            TOVRIN_FUZZ_CHECK(KeyBinding::fromJson(binding->toJson()) == binding);
    }
    if (const std::optional<KeyMap::Bindings> bindings = KeyMap::decode(input))
        TOVRIN_FUZZ_CHECK(KeyMap::decode(KeyMap::encode(*bindings)) == bindings);
    return 0;
}
