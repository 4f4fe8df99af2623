// The key map as loaded from settings: "keyBindings", "toggleKey" and "toggleModifiers" with the
// value types a settings file can give back (text, bytes, a list split at commas, numbers written in
// this process) or missing. Whatever loads must be a consistent table that saves and loads back the
// same.
#include "FuzzCheck.h"

#include "keyboard/KeyMap.h"

#include <QSettings>
#include <QTemporaryDir>

#include <algorithm>
#include <cstddef>
#include <cstdint>

using namespace tovrin;
using namespace Qt::StringLiterals;

namespace {

// One settings object for the whole run, cleared for every input: values stay in memory, and the
// file is written once, into a temporary directory, when the process ends.
struct Store
{
    QTemporaryDir dir;
    QSettings settings {dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat};
};

QSettings &settings()
{
    static Store store;
    return store.settings;
}

// How a value comes back: as text (a fresh process reading the file), as bytes (written by this
// process), as something else (a list that INI syntax split at commas, a number set in this
// process), or not at all.
enum class Stored { text, bytes, other, missing };

void store(const QString &key, std::uint8_t selector, int shift, const QByteArray &bytes, const QVariant &other)
{
    switch (static_cast<Stored>((selector >> shift) & 3)) {
    case Stored::text:
        settings().setValue(key, QString::fromUtf8(bytes));
        break;
    case Stored::bytes:
        settings().setValue(key, bytes);
        break;
    case Stored::other:
        settings().setValue(key, other);
        break;
    case Stored::missing:
        break;
    }
}

} // namespace

// Byte 0 picks how each value is stored (two bits each: bindings, key, modifiers). Then the key's
// text up to a line feed, the modifiers' text up to a line feed, and the bindings.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const std::uint8_t selector = data[0];
    const QByteArray rest(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    const qsizetype keyEnd = rest.indexOf('\n');
    const qsizetype modifiersEnd = keyEnd < 0 ? -1 : rest.indexOf('\n', keyEnd + 1);
    if (modifiersEnd < 0)
        return 0;

    settings().clear();
    const QByteArray key = rest.first(keyEnd);
    const QByteArray modifiers = rest.sliced(keyEnd + 1, modifiersEnd - keyEnd - 1);
    const QByteArray bindings = rest.sliced(modifiersEnd + 1);
    store(u"keyBindings"_s, selector, 0, bindings, QString::fromUtf8(bindings).split(u','));
    store(u"toggleKey"_s, selector, 2, key, key.toLongLong());
    store(u"toggleModifiers"_s, selector, 4, modifiers, modifiers.toULongLong());

    KeyMap map(settings());
    TOVRIN_FUZZ_CHECK((map.toggleModifiers() & ~EventFlags::chordMask) == 0);
    qsizetype bound = 0;
    for (const PadAction &action : PadAction::allCases()) {
        const QList<quint16> keys = map.keys(action);
        TOVRIN_FUZZ_CHECK(std::is_sorted(keys.cbegin(), keys.cend()));
        for (quint16 code : keys)
            TOVRIN_FUZZ_CHECK(map.action(code) == action);
        bound += keys.size();
    }
    TOVRIN_FUZZ_CHECK(bound == map.bindings().size());

    map.save();
    const KeyMap loaded(settings());
    TOVRIN_FUZZ_CHECK(loaded.bindings() == map.bindings());
    TOVRIN_FUZZ_CHECK(loaded.toggleKey() == map.toggleKey() && loaded.toggleModifiers() == map.toggleModifiers());
    return 0;
}
