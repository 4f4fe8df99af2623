#pragma once

#include "EvdevNodeRules.h"

#include <QByteArray>
#include <QList>

#include <bitset>
#include <memory>
#include <optional>

#include <linux/input.h>

namespace tovrin {

// The thin edge between the evdev capture logic (EvdevEngine) and the kernel: keyboards' event
// nodes, the one uinput keyboard we type through, and udev's view of which keyboards exist. The
// machine's implementation is LibevdevDeviceLayer; tests and benchmarks feed recorded event
// streams through a stand-in of their own (tests/support). Nothing here decides anything.

// Where a keyboard is and what it calls itself.
struct EvdevDeviceInfo
{
    QByteArray devnode; // /dev/input/eventN
    QByteArray syspath; // /sys/devices/.../inputM/eventN
    QByteArray name; // the device's own name ("AT Translated Set 2 keyboard")
    QByteArray phys; // its physical path, often empty for virtual devices
    EvdevUdevProperties properties; // udev's word on it (ID_INPUT_KEYBOARD, ...), where known

    friend bool operator==(const EvdevDeviceInfo &, const EvdevDeviceInfo &) = default;
};

// Which keys are down, by evdev code (KEY_*).
using EvdevKeyBits = std::bitset<KEY_CNT>;

// One keyboard's event node, opened non-blocking.
class EvdevKeyboardDevice
{
public:
    enum class Read : quint8 { event, again, dropped, gone };

    virtual ~EvdevKeyboardDevice() = default;

    virtual const EvdevDeviceInfo &info() const = 0;
    // For poll(): readable when next() has something.
    virtual int fd() const = 0;
    // The next event; again when none is waiting. dropped: the kernel lost events (SYN_DROPPED);
    // the device's state is up to date again and keysDown() tells what is held now. gone: the
    // device was unplugged (ENODEV) or broke.
    virtual Read next(input_event &event) = 0;
    // The keys the kernel holds down now, including those of events not read yet.
    virtual EvdevKeyBits keysDown() const = 0;
    // Exclusive access: while grabbed, only we see its events. False when it could not be
    // (another program holds it, or it is gone).
    virtual bool grab(bool grabbed) = 0;
    virtual bool hasLed(quint16 code) const = 0;
    virtual bool led(quint16 code) const = 0;
    // Sets one light. Once grabbed, the compositor can no longer reach it: we forward for it.
    virtual void setLed(quint16 code, bool on) = 0;
};

// The uinput keyboard that every key we let through is typed on again.
class EvdevVirtualKeyboard
{
public:
    enum class Read : quint8 { event, again, gone };

    virtual ~EvdevVirtualKeyboard() = default;

    // Its input device's syspath (its event node lies below) and its event node, so that we never
    // capture ourselves.
    virtual QByteArray syspath() const = 0;
    virtual QByteArray devnode() const = 0;
    // For poll(): readable when the compositor wrote to it (lights).
    virtual int fd() const = 0;
    // One event; false when the device is gone.
    virtual bool write(quint16 type, quint16 code, qint32 value) = 0;
    // What others wrote to it: EV_LED events when the compositor sets caps or num lock.
    virtual Read next(input_event &event) = 0;
};

// Keyboards by udev, hotplug, and the factory of the above.
class EvdevDeviceLayer
{
public:
    struct Hotplug
    {
        enum class Change : quint8 { added, removed };
        Change change = Change::added;
        EvdevDeviceInfo info;
    };

    virtual ~EvdevDeviceLayer() = default;

    // The permission query: the keyboards can be read and /dev/uinput written. Cheap enough to
    // ask once a second.
    virtual bool permitted() = 0;
    // The keyboards to capture, present now.
    virtual QList<EvdevDeviceInfo> keyboards() = 0;
    // Null when it cannot be opened (no permission, gone meanwhile).
    virtual std::unique_ptr<EvdevKeyboardDevice> open(const EvdevDeviceInfo &info) = 0;
    // Null when /dev/uinput cannot be used.
    virtual std::unique_ptr<EvdevVirtualKeyboard> createVirtualKeyboard() = 0;
    // Readable when nextHotplug() has something; -1 without hotplug.
    virtual int hotplugFd() = 0;
    // The next keyboard that came or went (removals of devices we never opened included); nothing
    // when none is waiting. Added devices are already filtered like keyboards(), except our own
    // virtual keyboard: its "added" tells that udev has announced it to the compositor.
    virtual std::optional<Hotplug> nextHotplug() = 0;
};

} // namespace tovrin
