#include "KeyNames.h"

#include <QHash>

namespace tovrin {

using namespace Qt::StringLiterals;

std::optional<QString> KeyNames::special(quint16 keyCode)
{
    // Source texts; translated at each lookup so that a translator installed later still counts.
    static const QHash<quint16, const char *> table = {
        {49, QT_TRANSLATE_NOOP("KeyNames", "空格")},
        {36, QT_TRANSLATE_NOOP("KeyNames", "回车")},
        {48, QT_TRANSLATE_NOOP("KeyNames", "Tab")},
        {51, QT_TRANSLATE_NOOP("KeyNames", "退格")},
        {117, QT_TRANSLATE_NOOP("KeyNames", "⌦")},
        {53, QT_TRANSLATE_NOOP("KeyNames", "Esc")},
        {50, "`"},
        {56, QT_TRANSLATE_NOOP("KeyNames", "左Shift")},
        {60, QT_TRANSLATE_NOOP("KeyNames", "右Shift")},
        {59, QT_TRANSLATE_NOOP("KeyNames", "左Ctrl")},
        {62, QT_TRANSLATE_NOOP("KeyNames", "右Ctrl")},
        {58, QT_TRANSLATE_NOOP("KeyNames", "左Alt")},
        {61, QT_TRANSLATE_NOOP("KeyNames", "右Alt")},
        {55, QT_TRANSLATE_NOOP("KeyNames", "左Super")},
        {54, QT_TRANSLATE_NOOP("KeyNames", "右Super")},
        {57, QT_TRANSLATE_NOOP("KeyNames", "Caps")},
        {63, QT_TRANSLATE_NOOP("KeyNames", "fn")},
        {126, "↑"},
        {125, "↓"},
        {123, "←"},
        {124, "→"},
        {115, QT_TRANSLATE_NOOP("KeyNames", "Home")},
        {119, QT_TRANSLATE_NOOP("KeyNames", "End")},
        {116, QT_TRANSLATE_NOOP("KeyNames", "PgUp")},
        {121, QT_TRANSLATE_NOOP("KeyNames", "PgDn")},
        {122, "F1"},
        {120, "F2"},
        {99, "F3"},
        {118, "F4"},
        {96, "F5"},
        {97, "F6"},
        {98, "F7"},
        {100, "F8"},
        {101, "F9"},
        {109, "F10"},
        {103, "F11"},
        {111, "F12"},
        {76, QT_TRANSLATE_NOOP("KeyNames", "小键盘 Enter")},
        {82, QT_TRANSLATE_NOOP("KeyNames", "小键盘 0")},
        {83, QT_TRANSLATE_NOOP("KeyNames", "小键盘 1")},
        {84, QT_TRANSLATE_NOOP("KeyNames", "小键盘 2")},
        {85, QT_TRANSLATE_NOOP("KeyNames", "小键盘 3")},
        {86, QT_TRANSLATE_NOOP("KeyNames", "小键盘 4")},
        {87, QT_TRANSLATE_NOOP("KeyNames", "小键盘 5")},
        {88, QT_TRANSLATE_NOOP("KeyNames", "小键盘 6")},
        {89, QT_TRANSLATE_NOOP("KeyNames", "小键盘 7")},
        {91, QT_TRANSLATE_NOOP("KeyNames", "小键盘 8")},
        {92, QT_TRANSLATE_NOOP("KeyNames", "小键盘 9")},
    };
    const auto it = table.constFind(keyCode);
    if (it == table.cend())
        return std::nullopt;
    return tr(*it);
}

QString KeyNames::name(quint16 keyCode)
{
    return name(keyCode, KeyLayout::current());
}

QString KeyNames::name(quint16 keyCode, const KeyLayout &layout)
{
    if (auto fixed = special(keyCode))
        return *fixed;
    // Default Unicode case mapping, whatever the locale: a lower-case letter becomes its capital.
    if (const auto text = layout.typed(keyCode))
        return text->toUpper();
    // The translation key keeps the printf-style placeholder; the number is plain decimal.
    return tr("键 %u").replace("%u"_L1, QString::number(keyCode));
}

QString KeyNames::chord(quint16 keyCode, quint64 flags)
{
    return chord(keyCode, flags, KeyLayout::current());
}

QString KeyNames::chord(quint16 keyCode, quint64 flags, const KeyLayout &layout)
{
    QString text;
    if (flags & EventFlags::control)
        text += "Ctrl+"_L1;
    if (flags & EventFlags::option)
        text += "Alt+"_L1;
    if (flags & EventFlags::shift)
        text += "Shift+"_L1;
    if (flags & EventFlags::command)
        text += "Super+"_L1;
    return text + name(keyCode, layout);
}

} // namespace tovrin
