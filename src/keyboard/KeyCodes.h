#pragma once

#include <QtGlobal>

#include <optional>

namespace tovrin {

// Keys are named everywhere by macOS virtual key codes, the numbers stored in saved key maps. A
// few of them have names here because code and tests refer to them.
namespace MacKey {
inline constexpr quint16 a = 0;
inline constexpr quint16 s = 1;
inline constexpr quint16 d = 2;
inline constexpr quint16 w = 13;
inline constexpr quint16 one = 18;
inline constexpr quint16 returnKey = 36;
inline constexpr quint16 k = 40;
inline constexpr quint16 space = 49;
inline constexpr quint16 grave = 50;
inline constexpr quint16 deleteKey = 51;
inline constexpr quint16 escape = 53;
inline constexpr quint16 rightCommand = 54;
inline constexpr quint16 leftCommand = 55;
inline constexpr quint16 leftShift = 56;
inline constexpr quint16 capsLock = 57;
inline constexpr quint16 leftOption = 58;
inline constexpr quint16 leftControl = 59;
inline constexpr quint16 rightShift = 60;
inline constexpr quint16 rightOption = 61;
inline constexpr quint16 rightControl = 62;
inline constexpr quint16 function = 63;
inline constexpr quint16 leftArrow = 123;
inline constexpr quint16 rightArrow = 124;
inline constexpr quint16 downArrow = 125;
inline constexpr quint16 upArrow = 126;
} // namespace MacKey

// Modifier bits as CGEventFlags numbers them; Alt is option and Super is command on Linux.
namespace EventFlags {
inline constexpr quint64 capsLock = 0x10000;
inline constexpr quint64 shift = 0x20000;
inline constexpr quint64 control = 0x40000;
inline constexpr quint64 option = 0x80000;
inline constexpr quint64 command = 0x100000;
inline constexpr quint64 fn = 0x800000;
// The only modifiers a key chord is made of.
inline constexpr quint64 chordMask = shift | control | option | command;
} // namespace EventFlags

// Translation between Linux input event codes (KEY_*, the X and xkb keycode minus 8) and macOS
// key codes. Keys without a counterpart have none: they are never mapped and always let through.
std::optional<quint16> macKeyCodeFromEvdev(quint32 evdevCode);
std::optional<quint32> evdevCodeFromMacKeyCode(quint16 macKeyCode);

} // namespace tovrin
