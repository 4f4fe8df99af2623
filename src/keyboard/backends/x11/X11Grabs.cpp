#include "X11Grabs.h"

#include "keyboard/KeyCodes.h"
#include "keyboard/KeyNames.h"

namespace tovrin {

namespace {

std::optional<quint8> xKeycode(quint16 macKeyCode)
{
    const auto evdev = evdevCodeFromMacKeyCode(macKeyCode);
    if (!evdev || *evdev + 8 > 255)
        return std::nullopt;
    return quint8(*evdev + 8);
}

} // namespace

X11ModifierBits X11ModifierBits::fromMapping(const std::array<QList<quint8>, 8> &keycodes)
{
    X11ModifierBits bits;
    for (std::size_t modifier = 0; modifier < keycodes.size(); ++modifier) {
        const quint8 bit = quint8(1u << modifier);
        for (quint8 keycode : keycodes[modifier]) {
            if (keycode < 8)
                continue;
            const auto mac = macKeyCodeFromEvdev(keycode - 8u);
            const auto flag = mac ? KeyNames::modifierFlag(*mac) : std::nullopt;
            if (flag == EventFlags::shift)
                bits.shift |= bit;
            else if (flag == EventFlags::control)
                bits.control |= bit;
            else if (flag == EventFlags::option)
                bits.option |= bit;
            else if (flag == EventFlags::command)
                bits.command |= bit;
        }
    }
    return bits;
}

X11GrabSet x11Grabs(const CapturePolicy &policy, const X11ModifierBits &bits)
{
    X11GrabSet grabs;
    if (policy.recording)
        return grabs;

    if (const auto chordKey = xKeycode(policy.toggleKey); chordKey && !KeyNames::modifierFlag(policy.toggleKey)) {
        const std::pair<quint64, quint8> families[] = {
            {EventFlags::shift, bits.shift},
            {EventFlags::control, bits.control},
            {EventFlags::option, bits.option},
            {EventFlags::command, bits.command},
        };
        std::bitset<256> states;
        for (unsigned state = 0; state < 256; ++state) {
            bool matches = true;
            for (const auto &[flag, mask] : families) {
                // A modifier of the chord must be held through one of its bits, any other not at all.
                if (((policy.toggleModifiers & flag) != 0) != ((state & mask) != 0))
                    matches = false;
            }
            states[state] = matches;
        }
        if (states.any())
            grabs[*chordKey] |= states;
    }

    if (policy.capturing) {
        std::bitset<256> withoutSuper;
        for (unsigned state = 0; state < 256; ++state)
            withoutSuper[state] = (state & bits.command) == 0;
        for (quint16 key : policy.mappedKeys) {
            if (const auto keycode = xKeycode(key))
                grabs[*keycode] |= withoutSuper;
        }
    }
    return grabs;
}

} // namespace tovrin
