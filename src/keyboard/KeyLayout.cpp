#include "KeyLayout.h"

#include "KeyCodes.h"

#include <QFile>
#include <QHash>

#include <xkbcommon/xkbcommon.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

namespace tovrin {

using namespace Qt::StringLiterals;

namespace {

// One context for the process, without XKB_DEFAULT_* so that a layout name means the same
// everywhere; libxkbcommon's complaints about missing layouts are ours to handle, not to print.
xkb_context *sharedContext()
{
    static const std::unique_ptr<xkb_context, decltype(&xkb_context_unref)> context = [] {
        xkb_context *created = xkb_context_new(XKB_CONTEXT_NO_ENVIRONMENT_NAMES);
        if (created)
            xkb_context_set_log_level(created, XKB_LOG_LEVEL_CRITICAL);
        return std::unique_ptr<xkb_context, decltype(&xkb_context_unref)>(created, &xkb_context_unref);
    }();
    return context.get();
}

std::shared_ptr<xkb_keymap> own(xkb_keymap *keymap)
{
    return keymap ? std::shared_ptr<xkb_keymap>(keymap, &xkb_keymap_unref) : nullptr;
}

// KEY="value" lines of /etc/default/keyboard (a shell fragment written by keyboard-configuration).
QHash<QByteArray, QString> readShellAssignments(const QString &path)
{
    QHash<QByteArray, QString> values;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return values;
    // The real file is a few hundred bytes; the cap keeps a wrong path from reading a disk.
    const QByteArrayList lines = file.read(64 * 1024).split('\n');
    for (const QByteArray &rawLine : lines) {
        const QByteArray line = rawLine.trimmed();
        const qsizetype equals = line.indexOf('=');
        if (line.startsWith('#') || equals <= 0)
            continue;
        QByteArray value = line.mid(equals + 1).trimmed();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front())
            value = value.mid(1, value.size() - 2);
        values.insert(line.left(equals).trimmed(), QString::fromUtf8(value));
    }
    return values;
}

} // namespace

char32_t spacingCharacterOfDeadKey(quint32 keysym)
{
    switch (keysym) {
    case XKB_KEY_dead_grave:
        return U'\u0060';
    case XKB_KEY_dead_acute:
        return U'\u00B4';
    case XKB_KEY_dead_circumflex:
        return U'\u005E';
    case XKB_KEY_dead_tilde:
        return U'\u007E';
    case XKB_KEY_dead_macron:
        return U'\u00AF';
    case XKB_KEY_dead_breve:
        return U'\u02D8';
    case XKB_KEY_dead_abovedot:
        return U'\u02D9';
    case XKB_KEY_dead_diaeresis:
        return U'\u00A8';
    case XKB_KEY_dead_abovering:
        return U'\u02DA';
    case XKB_KEY_dead_doubleacute:
        return U'\u02DD';
    case XKB_KEY_dead_caron:
        return U'\u02C7';
    case XKB_KEY_dead_cedilla:
        return U'\u00B8';
    case XKB_KEY_dead_ogonek:
        return U'\u02DB';
    case XKB_KEY_dead_iota:
        return U'\u037A';
    case XKB_KEY_dead_voiced_sound:
        return U'\u309B';
    case XKB_KEY_dead_semivoiced_sound:
        return U'\u309C';
    case XKB_KEY_dead_abovecomma:
        return U'\u1FBF';
    case XKB_KEY_dead_abovereversedcomma:
        return U'\u1FFE';
    case XKB_KEY_dead_doublegrave:
        return U'\u02F5';
    case XKB_KEY_dead_belowring:
        return U'\u02F3';
    case XKB_KEY_dead_belowmacron:
        return U'\u02CD';
    case XKB_KEY_dead_belowtilde:
        return U'\u02F7';
    case XKB_KEY_dead_currency:
        return U'\u00A4';
    case XKB_KEY_dead_lowline:
        return U'\u005F';
    case XKB_KEY_dead_aboveverticalline:
        return U'\u02C8';
    case XKB_KEY_dead_belowverticalline:
        return U'\u02CC';
    default:
        return 0;
    }
}

std::optional<KeyLayout> KeyLayout::fromNames(
    const QString &layout, const QString &variant, const QString &model, const QString &options)
{
    xkb_context *context = sharedContext();
    if (!context)
        return std::nullopt;
    const QByteArray layoutName = layout.toUtf8();
    const QByteArray variantName = variant.toUtf8();
    const QByteArray modelName = model.toUtf8();
    const QByteArray optionNames = options.toUtf8();
    const xkb_rule_names names {
        "evdev",
        modelName.isEmpty() ? nullptr : modelName.constData(),
        layoutName.isEmpty() ? nullptr : layoutName.constData(),
        variantName.isEmpty() ? nullptr : variantName.constData(),
        optionNames.isEmpty() ? nullptr : optionNames.constData(),
    };
    auto keymap = own(xkb_keymap_new_from_names(context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS));
    if (!keymap)
        return std::nullopt;
    return KeyLayout(std::move(keymap), 0);
}

KeyLayout KeyLayout::fromSystemConfiguration(const QString &path)
{
    const auto values = readShellAssignments(path);
    const QString layout = values.value("XKBLAYOUT");
    if (layout.isEmpty())
        return {};
    return fromNames(layout, values.value("XKBVARIANT"), values.value("XKBMODEL"), values.value("XKBOPTIONS"))
        .value_or(KeyLayout());
}

KeyLayout KeyLayout::adopt(xkb_keymap *keymap, quint32 layoutIndex)
{
    return KeyLayout(own(keymap), layoutIndex);
}

std::optional<quint32> KeyLayout::groupTyping(quint16 macKeyCode, quint32 keysym) const
{
    const auto evdev = evdevCodeFromMacKeyCode(macKeyCode);
    if (!m_keymap || !evdev || keysym == XKB_KEY_NoSymbol)
        return std::nullopt;
    const xkb_keycode_t keycode = *evdev + 8;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(m_keymap.get(), keycode);
    const auto types = [&](xkb_layout_index_t layout) {
        const xkb_level_index_t levels = xkb_keymap_num_levels_for_key(m_keymap.get(), keycode, layout);
        for (xkb_level_index_t level = 0; level < levels; ++level) {
            const xkb_keysym_t *syms = nullptr;
            const int count = xkb_keymap_key_get_syms_by_level(m_keymap.get(), keycode, layout, level, &syms);
            if (std::find(syms, syms + std::max(count, 0), keysym) != syms + std::max(count, 0))
                return true;
        }
        return false;
    };
    if (layouts == 0)
        return std::nullopt;
    if (types(m_layout % layouts))
        return m_layout;
    for (xkb_layout_index_t layout = 0; layout < layouts; ++layout) {
        if (types(layout))
            return layout;
    }
    return std::nullopt;
}

std::optional<QString> KeyLayout::typed(quint16 macKeyCode) const
{
    const auto evdev = evdevCodeFromMacKeyCode(macKeyCode);
    if (!m_keymap || !evdev)
        return std::nullopt;
    // xkb keycodes are the evdev codes shifted by 8, as in X.
    const xkb_keycode_t keycode = *evdev + 8;
    const xkb_layout_index_t layouts = xkb_keymap_num_layouts_for_key(m_keymap.get(), keycode);
    if (layouts == 0)
        return std::nullopt;
    // A key with fewer groups than the layout in effect wraps around, as xkb does by default.
    const xkb_layout_index_t layout = m_layout % layouts;
    const xkb_keysym_t *syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(m_keymap.get(), keycode, layout, 0, &syms) < 1)
        return std::nullopt;
    char32_t character = xkb_keysym_to_utf32(syms[0]);
    if (character == 0)
        character = spacingCharacterOfDeadKey(syms[0]);
    if (character == 0)
        return std::nullopt;
    const QString text = QString::fromUcs4(&character, 1).trimmed();
    // Control characters (a keypad's Delete, say) are nothing to show.
    if (text.isEmpty() || text.front().category() == QChar::Other_Control)
        return std::nullopt;
    return text;
}

bool KeyLayout::sameAs(const KeyLayout &other) const
{
    if (!m_keymap || !other.m_keymap)
        return !m_keymap && !other.m_keymap;
    const auto effective = [](const KeyLayout &layout) {
        const xkb_layout_index_t layouts = xkb_keymap_num_layouts(layout.m_keymap.get());
        return layouts == 0 ? 0 : layout.m_layout % layouts;
    };
    if (effective(*this) != effective(other))
        return false;
    if (m_keymap == other.m_keymap)
        return true;
    // Two trackers of one server (the X11 backend, the focus filter on xcb) compile the same
    // keymap apart; only a real change may make the views read every name again.
    const auto text = [](xkb_keymap *keymap) {
        return std::unique_ptr<char, decltype(&free)>(
            xkb_keymap_get_as_string(keymap, XKB_KEYMAP_FORMAT_TEXT_V1), &free);
    };
    const auto mine = text(m_keymap.get());
    const auto theirs = text(other.m_keymap.get());
    return mine && theirs && std::strcmp(mine.get(), theirs.get()) == 0;
}

KeyLayoutNotifier &KeyLayoutNotifier::instance()
{
    static KeyLayoutNotifier notifier;
    return notifier;
}

namespace {

std::optional<KeyLayout> &currentLayout()
{
    static std::optional<KeyLayout> layout;
    return layout;
}

qint64 &currentRevision()
{
    static qint64 revision = 0;
    return revision;
}

} // namespace

KeyLayout KeyLayout::current()
{
    auto &layout = currentLayout();
    if (!layout)
        layout = fromSystemConfiguration();
    // Nothing configured anywhere (a container, a minimal install): xkbcommon's own default
    // layout still names letters better than "键 12".
    if (!layout->isValid())
        layout = fromNames({}).value_or(KeyLayout());
    return *layout;
}

void KeyLayout::setCurrent(const KeyLayout &layout)
{
    auto &current = currentLayout();
    const bool changed = !current || !current->sameAs(layout);
    current = layout;
    if (!changed)
        return;
    ++currentRevision();
    Q_EMIT KeyLayoutNotifier::instance().changed();
}

qint64 KeyLayout::revision()
{
    return currentRevision();
}

} // namespace tovrin
