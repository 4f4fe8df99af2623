#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>

#include <bitset>

#include <linux/input.h>

namespace tovrin {

// Which event nodes the evdev backend takes, and what its own virtual keyboard looks like: pure
// rules over what udev and the kernel say about a node, so that the permission query, hotplug
// and open() all decide alike, and tests read them as a table.

// What a node can send (EVIOCGBIT, or the same bits in sysfs under capabilities/).
struct EvdevCapabilities
{
    std::bitset<EV_CNT> types;
    std::bitset<KEY_CNT> keys;
    std::bitset<REL_CNT> rel;
    std::bitset<ABS_CNT> abs;
    std::bitset<INPUT_PROP_CNT> props;

    // From sysfs bitmaps ("120013", "402000000 3803078f800d001 ..."): hexadecimal longs, the
    // most significant first.
    template<std::size_t N> static std::bitset<N> parseBitmap(QByteArrayView text);
};

// udev's properties of a node (ID_INPUT_KEYBOARD=1, ...).
using EvdevUdevProperties = QHash<QByteArray, QByteArray>;

enum class EvdevNodeVerdict : quint8 {
    // A keyboard we take: grabbed, its keys decided, its other events typed on unchanged.
    keyboard,
    // Not a keyboard's event node (a power button, a mouse, not an event node at all).
    notKeyboard,
    // A keyboard that also moves a pointer: grabbing it would freeze the pointer.
    pointer,
    // A uinput device (another remapper's virtual keyboard, a test's): only taken when chosen.
    virtualInput,
};

// The input_id pointer test of udev (mouse, touchpad, tablet, touchscreen, joystick, pointing
// stick), on the bits alone. A wheel, a volume axis or a horizontal scroll is not a pointer.
bool evdevIsPointer(const EvdevCapabilities &caps);

// Whether the node at syspath is taken. Bluetooth LE keyboards (uhid) live under
// /sys/devices/virtual/misc/ and are keyboards like any other; only /sys/devices/virtual/input/
// holds uinput devices.
EvdevNodeVerdict evdevNodeVerdict(
    QByteArrayView syspath, const EvdevUdevProperties &properties, const EvdevCapabilities &caps);

// The keys our virtual keyboard has: udev's keyboard ranges only (KEY_ESC up to BTN_MISC,
// KEY_OK up to the d-pad buttons, KEY_ALS_TOGGLE up to the trigger-happy buttons). Gamepad,
// d-pad, joystick and mouse buttons would make udev call it something else than a keyboard.
std::bitset<KEY_CNT> evdevVirtualKeys();
// Its whole shape: those keys, lights, repeat, and the few non-key events a keyboard may send
// (wheels, a volume axis) so that they can be typed on too.
EvdevCapabilities evdevVirtualCapabilities();

template<std::size_t N> std::bitset<N> EvdevCapabilities::parseBitmap(QByteArrayView text)
{
    std::bitset<N> bits;
    const QList<QByteArray> words = text.toByteArray().simplified().split(' ');
    constexpr std::size_t longBits = sizeof(unsigned long) * 8;
    std::size_t base = 0;
    for (auto word = words.crbegin(); word != words.crend(); ++word, base += longBits) {
        bool ok = false;
        const unsigned long value = word->toULong(&ok, 16);
        if (!ok)
            continue;
        for (std::size_t bit = 0; bit < longBits && base + bit < N; ++bit) {
            if ((value >> bit) & 1ul)
                bits.set(base + bit);
        }
    }
    return bits;
}

} // namespace tovrin
