#pragma once

#include "KeyCodes.h"
#include "KeyLayout.h"

#include <QCoreApplication>
#include <QString>

#include <optional>

namespace tovrin {

// The short labels of keys (macOS key codes) and chords that the user sees.
class KeyNames
{
    Q_DECLARE_TR_FUNCTIONS(KeyNames)

public:
    KeyNames() = delete;

    // A fixed name for keys that type nothing printable (and for `, whatever it types); else what
    // the key types on the current layout, upper-cased; else "键 " and the code.
    static QString name(quint16 keyCode);
    static QString name(quint16 keyCode, const KeyLayout &layout);

    // "Ctrl+", "Alt+", "Shift+", "Super+" in that order for the flags present, then the key's
    // name. Caps lock and fn never show.
    static QString chord(quint16 keyCode, quint64 flags);
    static QString chord(quint16 keyCode, quint64 flags, const KeyLayout &layout);

    // The modifier flag a modifier key stands for; nothing for other keys.
    static std::optional<quint64> modifierFlag(quint16 keyCode)
    {
        switch (keyCode) {
        case MacKey::rightCommand:
        case MacKey::leftCommand:
            return EventFlags::command;
        case MacKey::leftShift:
        case MacKey::rightShift:
            return EventFlags::shift;
        case MacKey::capsLock:
            return EventFlags::capsLock;
        case MacKey::leftOption:
        case MacKey::rightOption:
            return EventFlags::option;
        case MacKey::leftControl:
        case MacKey::rightControl:
            return EventFlags::control;
        case MacKey::function:
            return EventFlags::fn;
        default:
            return std::nullopt;
        }
    }

private:
    // The fixed name of the 48 keys that have one.
    static std::optional<QString> special(quint16 keyCode);
};

} // namespace tovrin
