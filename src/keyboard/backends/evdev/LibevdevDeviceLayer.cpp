/*
 * Finds keyboard event nodes through udev, opens them through libevdev and creates a uinput
 * keyboard to type on. Listing and hotplug both turn a udev device into an EvdevDeviceInfo and
 * pass it with the sysfs capability bits to accepts(); open() then asks accepts() again with the
 * bits of the opened node. The private state ties the calls together: the udev context, the
 * monitor, the last open error of a node and the path of the virtual keyboard. hotplugFd() has to
 * run before nextHotplug(), as it is what creates the monitor. Opened keyboards hold no udev
 * handle, so they do not depend on the layer's lifetime.
 */
#include "LibevdevDeviceLayer.h"

#include "keyboard/KeyboardLog.h"
#include "model/ErrnoName.h"

#include <cerrno>
#include <climits>

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <libevdev/libevdev-uinput.h>
#include <libevdev/libevdev.h>
#include <libudev.h>

namespace tovrin {

namespace {

constexpr const char *uinputPath = "/dev/uinput";
// Notices skipped per nextHotplug() call while looking for a keyboard (mice, joysticks...).
constexpr int hotplugSkipLimit = 64;

bool canAccess(const char *path, int mode)
{
    // The effective ids and the ACLs that uaccess sets are what open() will check.
    return faccessat(AT_FDCWD, path, mode, AT_EACCESS) == 0;
}

// The list entries belong to the udev device and are not freed here. A device without properties
// gives an empty result.
EvdevUdevProperties propertiesOf(udev_device *device)
{
    EvdevUdevProperties result;
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_device_get_properties_list_entry(device))
    {
        result.insert(udev_list_entry_get_name(entry), udev_list_entry_get_value(entry));
    }
    return result;
}

// The same bits as EVIOCGBIT, from the input device's sysfs attributes: no need to open the node.
EvdevCapabilities sysfsCapabilities(udev_device *input)
{
    EvdevCapabilities caps;
    // Callers pass a parent that may be null; with no bits set, the verdict then rests on the path
    // and the udev properties.
    if (!input)
        return caps;
    // A missing attribute comes back as null and becomes an empty view. The text belongs to the
    // udev device, so it has to be parsed while that is alive.
    const auto attr = [input](const char *name) { return QByteArrayView(udev_device_get_sysattr_value(input, name)); };
    caps.types = EvdevCapabilities::parseBitmap<EV_CNT>(attr("capabilities/ev"));
    caps.keys = EvdevCapabilities::parseBitmap<KEY_CNT>(attr("capabilities/key"));
    caps.rel = EvdevCapabilities::parseBitmap<REL_CNT>(attr("capabilities/rel"));
    caps.abs = EvdevCapabilities::parseBitmap<ABS_CNT>(attr("capabilities/abs"));
    caps.props = EvdevCapabilities::parseBitmap<INPUT_PROP_CNT>(attr("properties"));
    return caps;
}

// Gives the same structure as sysfsCapabilities(), so that accepts() can judge either source.
// Codes of a type the device lacks come out false.
EvdevCapabilities libevdevCapabilities(const libevdev *device)
{
    EvdevCapabilities caps;
    for (unsigned type = 0; type < EV_CNT; ++type)
        caps.types[type] = libevdev_has_event_type(device, type);
    for (unsigned code = 0; code < KEY_CNT; ++code)
        caps.keys[code] = libevdev_has_event_code(device, EV_KEY, code);
    for (unsigned code = 0; code < REL_CNT; ++code)
        caps.rel[code] = libevdev_has_event_code(device, EV_REL, code);
    for (unsigned code = 0; code < ABS_CNT; ++code)
        caps.abs[code] = libevdev_has_event_code(device, EV_ABS, code);
    for (unsigned prop = 0; prop < INPUT_PROP_CNT; ++prop)
        caps.props[prop] = libevdev_has_property(device, prop);
    return caps;
}

EvdevDeviceInfo infoOf(udev_device *device)
{
    EvdevDeviceInfo info;
    // Null for a device without a node, such as the parent input device; accepts() refuses the
    // empty path that results.
    info.devnode = udev_device_get_devnode(device);
    info.syspath = udev_device_get_syspath(device);
    info.properties = propertiesOf(device);
    // The event node's parent is the input device, which carries the name.
    if (udev_device *input = udev_device_get_parent(device)) {
        // The parent is borrowed from the child device: it must not be unreferenced here, and it
        // goes away with the child.
        info.name = udev_device_get_sysattr_value(input, "name");
        info.phys = udev_device_get_sysattr_value(input, "phys");
    }
    return info;
}

// Owns both the descriptor and the libevdev object reading from it, from construction on; whoever
// creates one must not release either.
class LibevdevKeyboard final : public EvdevKeyboardDevice
{
public:
    LibevdevKeyboard(EvdevDeviceInfo info, int fd, libevdev *device)
        : m_info(std::move(info)), m_fd(fd), m_device(device)
    { }
    ~LibevdevKeyboard() override
    {
        // Closing would drop the grab too; saying so keeps the order with other clients clear.
        libevdev_grab(m_device, LIBEVDEV_UNGRAB);
        // libevdev does not close a descriptor it was given, so that follows separately, after the
        // last call that uses it.
        libevdev_free(m_device);
        ::close(m_fd);
    }

    const EvdevDeviceInfo &info() const override { return m_info; }
    int fd() const override { return m_fd; }

    // The event is meaningful only when Read::event is returned. After Read::dropped it may hold a
    // discarded delta, and the caller has to compare against keysDown() instead.
    Read next(input_event &event) override
    {
        int rc = libevdev_next_event(m_device, LIBEVDEV_READ_FLAG_NORMAL, &event);
        if (rc == LIBEVDEV_READ_STATUS_SUCCESS)
            return Read::event;
        if (rc == LIBEVDEV_READ_STATUS_SYNC) {
            // SYN_DROPPED: let libevdev catch up with the kernel; the engine compares key states
            // itself, so the delta events are not needed. The delta is finite (one event per
            // changed code), the bound is only a guard.
            for (int i = 0; i < KEY_CNT + LED_CNT + 64; ++i) {
                // Normally ends with -EAGAIN once the delta is used up. With 768 key codes and 16
                // LED codes the bound is 848 rounds.
                rc = libevdev_next_event(m_device, LIBEVDEV_READ_FLAG_SYNC, &event);
                if (rc != LIBEVDEV_READ_STATUS_SYNC)
                    break;
            }
            // Only a vanished device is told apart here. After another error the caller still has
            // to compare key states, and the next read meets that error again if it lasts.
            return rc == -ENODEV ? Read::gone : Read::dropped;
        }
        // The node is opened non-blocking, so an empty queue ends up here instead of stalling the
        // caller.
        if (rc == -EAGAIN || rc == -EINTR)
            return Read::again;
        return Read::gone;
    }

    // Asks the kernel rather than libevdev's copy, so the answer holds even when events were lost
    // or are still unread. If the request fails, no key counts as down.
    EvdevKeyBits keysDown() const override
    {
        constexpr int longBits = int(sizeof(unsigned long) * CHAR_BIT);
        // Rounded up to whole longs: with 64-bit longs, (768 + 63) / 64 gives 12.
        unsigned long bits[(KEY_CNT + longBits - 1) / longBits] = {};
        EvdevKeyBits result;
        if (ioctl(m_fd, EVIOCGKEY(sizeof bits), bits) < 0)
            return result;
        // With 64-bit longs, code 100 is bit 36 of word 1.
        for (int code = 0; code < KEY_CNT; ++code)
            result[std::size_t(code)] = (bits[code / longBits] >> (code % longBits)) & 1ul;
        return result;
    }

    // False when the kernel refuses, for example because another client holds the grab. Asking for
    // the state already in effect succeeds.
    bool grab(bool grabbed) override { return libevdev_grab(m_device, grabbed ? LIBEVDEV_GRAB : LIBEVDEV_UNGRAB) == 0; }

    bool hasLed(quint16 code) const override { return libevdev_has_event_code(m_device, EV_LED, code); }
    // The state libevdev last saw, which advances as next() reads events; this does not query the
    // device.
    bool led(quint16 code) const override { return libevdev_get_event_value(m_device, EV_LED, code) != 0; }
    void setLed(quint16 code, bool on) override
    {
        // Fails quietly on a node opened read-only: the light just stays as it is.
        libevdev_kernel_set_led_value(m_device, code, on ? LIBEVDEV_LED_ON : LIBEVDEV_LED_OFF);
    }

private:
    EvdevDeviceInfo m_info;
    int m_fd;
    libevdev *m_device;
};

// Works in both directions: write() sends events out as the keyboard, while next() reads what
// others send to it, such as LED changes.
class UinputKeyboard final : public EvdevVirtualKeyboard
{
public:
    UinputKeyboard(int fd, libevdev_uinput *device) : m_fd(fd), m_device(device)
    {
        // Either path may be null when libevdev could not find it; the member then stays empty.
        if (const char *syspath = libevdev_uinput_get_syspath(m_device))
            m_syspath = syspath;
        if (const char *devnode = libevdev_uinput_get_devnode(m_device))
            m_devnode = devnode;
    }
    ~UinputKeyboard() override
    {
        // Destroying the device also makes the kernel release whatever it still held.
        libevdev_uinput_destroy(m_device);
        ::close(m_fd);
    }

    QByteArray syspath() const override { return m_syspath; }
    QByteArray devnode() const override { return m_devnode; }
    int fd() const override { return m_fd; }

    // Sends exactly one event. Readers act on a group only after a SYN_REPORT, which the caller
    // has to write as well.
    bool write(quint16 type, quint16 code, qint32 value) override
    {
        return libevdev_uinput_write_event(m_device, type, code, value) == 0;
    }

    Read next(input_event &event) override
    {
        // errno is valid only for a negative result; a short or empty read therefore counts as
        // gone without looking at it.
        const ssize_t n = ::read(m_fd, &event, sizeof event);
        if (n == ssize_t(sizeof event))
            return Read::event;
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            return Read::again;
        return Read::gone;
    }

private:
    int m_fd;
    libevdev_uinput *m_device;
    QByteArray m_syspath;
    QByteArray m_devnode;
};

} // namespace

struct LibevdevDeviceLayer::Private
{
    Selection selection;
    QByteArray virtualName;
    // The event node's and the input device's of the virtual keyboard made last.
    QByteArray virtualSyspath;
    // Stays null if udev cannot be set up: keyboards() is then empty and hotplugFd() returns -1.
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    // Set before the first attempt, so a monitor that failed is not tried, or warned about, again.
    bool monitorTried = false;
    // The errno each node last failed to open with: a node retried every second is reported once
    // per cause, not every time.
    QHash<QByteArray, int> openErrors;

    void reportOpen(const QByteArray &devnode, int error, const char *what);

    bool accepts(const EvdevDeviceInfo &info, const EvdevCapabilities &caps) const;
    QList<EvdevDeviceInfo> keyboards() const;
};

// An error of 0 means success and forgets the node; "what" is not read then and may be null. For
// example, EACCES twice logs once, a following ENODEV logs again, and after a success EACCES would
// be logged anew.
void LibevdevDeviceLayer::Private::reportOpen(const QByteArray &devnode, int error, const char *what)
{
    if (error == 0) {
        openErrors.remove(devnode);
        return;
    }
    const auto known = openErrors.constFind(devnode);
    if (known != openErrors.cend() && *known == error)
        return;
    openErrors.insert(devnode, error);
    qCWarning(lcKeyboard, "evdev: %s %s failed: %s", what, devnode.constData(), errnoName(error).constData());
}

bool LibevdevDeviceLayer::Private::accepts(const EvdevDeviceInfo &info, const EvdevCapabilities &caps) const
{
    // Turns away the mouse and joystick nodes of the same input devices, and devices with no node.
    if (!info.devnode.startsWith("/dev/input/event"))
        return false;
    switch (evdevNodeVerdict(info.syspath, info.properties, caps)) {
    case EvdevNodeVerdict::keyboard:
        return !selection || selection(info);
    case EvdevNodeVerdict::virtualInput:
        // Unlike a plain keyboard, a virtual one needs a selection that names it; with none it is
        // refused.
        return selection && selection(info);
    case EvdevNodeVerdict::notKeyboard:
    case EvdevNodeVerdict::pointer:
        return false;
    }
    return false;
}

QList<EvdevDeviceInfo> LibevdevDeviceLayer::Private::keyboards() const
{
    QList<EvdevDeviceInfo> result;
    if (!context)
        return result;
    udev_enumerate *enumerate = udev_enumerate_new(context);
    if (!enumerate)
        return result;
    udev_enumerate_add_match_subsystem(enumerate, "input");
    udev_enumerate_add_match_sysname(enumerate, "event*");
    // Narrows the scan before device objects are made. nextHotplug() has no such filter and relies
    // on accepts() alone.
    udev_enumerate_add_match_property(enumerate, "ID_INPUT_KEYBOARD", "1");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        // The device may have been unplugged since the scan, so a failed lookup just skips it.
        udev_device *device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (!device)
            continue;
        EvdevDeviceInfo info = infoOf(device);
        if (accepts(info, sysfsCapabilities(udev_device_get_parent(device))))
            result.append(std::move(info));
        // Releases the parent used above too, so the capability bits have to be read before this.
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
    return result;
}

// Decides by path alone: /sys/devices/virtual/input/input25/event7 is not physical. The "input/"
// part matters, as Bluetooth keyboards can sit under /sys/devices/virtual/misc/uhid. An empty path
// counts as physical.
bool LibevdevDeviceLayer::physicalKeyboard(const EvdevDeviceInfo &info)
{
    return !info.syspath.startsWith("/sys/devices/virtual/input/");
}

LibevdevDeviceLayer::LibevdevDeviceLayer(Selection selection, QByteArray virtualName) : d(std::make_unique<Private>())
{
    d->selection = std::move(selection);
    d->virtualName = std::move(virtualName);
    d->context = udev_new();
}

LibevdevDeviceLayer::~LibevdevDeviceLayer()
{
    if (d->monitor)
        udev_monitor_unref(d->monitor);
    if (d->context)
        udev_unref(d->context);
}

// Needs uinput for writing and at least one acceptable keyboard for reading, so it is false with
// no keyboard plugged in. Read access is enough because open() can fall back to it. Nothing is
// opened here.
bool LibevdevDeviceLayer::permitted()
{
    if (!canAccess(uinputPath, R_OK | W_OK))
        return false;
    for (const EvdevDeviceInfo &info : d->keyboards()) {
        if (canAccess(info.devnode.constData(), R_OK))
            return true;
    }
    return false;
}

QList<EvdevDeviceInfo> LibevdevDeviceLayer::keyboards()
{
    return d->keyboards();
}

// Returns null when the node cannot be opened, cannot be read as an evdev device, or is refused by
// accepts(). The first two are reported; a refusal is silent.
std::unique_ptr<EvdevKeyboardDevice> LibevdevDeviceLayer::open(const EvdevDeviceInfo &info)
{
    int fd = ::open(info.devnode.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Without write access the lights cannot be forwarded, but the keys still work.
    if (fd < 0 && errno == EACCES)
        fd = ::open(info.devnode.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        d->reportOpen(info.devnode, errno, "opening");
        return nullptr;
    }
    libevdev *device = nullptr;
    // libevdev returns a negative errno, hence the sign change for the report.
    if (const int rc = libevdev_new_from_fd(fd, &device); rc != 0) {
        d->reportOpen(info.devnode, -rc, "reading");
        ::close(fd);
        return nullptr;
    }
    // Cleared before the verdict: the node did open, so a later failure is news even if this one
    // is refused.
    d->reportOpen(info.devnode, 0, nullptr);
    // The same rule again with the node's own bits: what sysfs said may have changed meanwhile.
    if (!d->accepts(info, libevdevCapabilities(device))) {
        libevdev_free(device);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<LibevdevKeyboard>(info, fd, device);
}

std::unique_ptr<EvdevVirtualKeyboard> LibevdevDeviceLayer::createVirtualKeyboard()
{
    const int fd = ::open(uinputPath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        qCWarning(lcKeyboard, "evdev: opening %s failed: %s", uinputPath, errnoName(errno).constData());
        return nullptr;
    }
    libevdev *shape = libevdev_new();
    libevdev_set_name(shape, d->virtualName.constData());
    libevdev_set_id_bustype(shape, BUS_VIRTUAL);
    libevdev_set_id_version(shape, 1);
    // Codes have to be declared before the device is created: the kernel discards events with
    // undeclared ones, even though writing them succeeds.
    const EvdevCapabilities caps = evdevVirtualCapabilities();
    libevdev_enable_event_type(shape, EV_KEY);
    for (unsigned code = 0; code < KEY_CNT; ++code) {
        if (caps.keys[code])
            libevdev_enable_event_code(shape, EV_KEY, code, nullptr);
    }
    // What a grabbed keyboard's wheel or volume knob sends is typed on here too.
    libevdev_enable_event_type(shape, EV_REL);
    for (unsigned code = 0; code < REL_CNT; ++code) {
        if (caps.rel[code])
            libevdev_enable_event_code(shape, EV_REL, code, nullptr);
    }
    // Absolute axes cannot be enabled without a range; every one declared here gets 0 to 65535.
    input_absinfo volume {};
    volume.maximum = 0xffff;
    libevdev_enable_event_type(shape, EV_ABS);
    for (unsigned code = 0; code < ABS_CNT; ++code) {
        if (caps.abs[code])
            libevdev_enable_event_code(shape, EV_ABS, code, &volume);
    }
    // Declaring the lights is what lets others set them on this keyboard, to be read back through
    // next().
    libevdev_enable_event_type(shape, EV_LED);
    for (unsigned code : {LED_NUML, LED_CAPSL, LED_SCROLLL, LED_COMPOSE, LED_KANA})
        libevdev_enable_event_code(shape, EV_LED, code, nullptr);
    // The kernel repeats keys held on it, as on any keyboard.
    int delay = 250;
    // Both are in milliseconds: a held key repeats after 250, then at 283, 316 and so on, about 30
    // times a second.
    int period = 33;
    libevdev_enable_event_type(shape, EV_REP);
    libevdev_enable_event_code(shape, EV_REP, REP_DELAY, &delay);
    libevdev_enable_event_code(shape, EV_REP, REP_PERIOD, &period);

    libevdev_uinput *device = nullptr;
    const int rc = libevdev_uinput_create_from_device(shape, fd, &device);
    // Only a template for the creation call, so it is freed whether that succeeded or not.
    libevdev_free(shape);
    if (rc != 0) {
        qCWarning(lcKeyboard, "evdev: creating the virtual keyboard failed: %s", errnoName(-rc).constData());
        ::close(fd);
        return nullptr;
    }
    auto keyboard = std::make_unique<UinputKeyboard>(fd, device);
    // nextHotplug() recognises the keyboard's event node by this path. A second virtual keyboard
    // replaces the first one's entry.
    d->virtualSyspath = keyboard->syspath();
    return keyboard;
}

int LibevdevDeviceLayer::hotplugFd()
{
    if (!d->monitorTried && d->context) {
        d->monitorTried = true;
        // The "udev" source delivers notices after the rules have run, when properties and
        // permissions are in place; the kernel's own would come too early for accepts() and
        // open().
        d->monitor = udev_monitor_new_from_netlink(d->context, "udev");
        if (d->monitor
            && (udev_monitor_filter_add_match_subsystem_devtype(d->monitor, "input", nullptr) < 0
                || udev_monitor_enable_receiving(d->monitor) < 0)) {
            qCWarning(lcKeyboard, "evdev: cannot follow keyboards being plugged in: %s", errnoName(errno).constData());
            udev_monitor_unref(d->monitor);
            d->monitor = nullptr;
        }
    }
    // The descriptor belongs to the monitor and must not be closed by the caller. It signals that
    // nextHotplug() has something to read.
    return d->monitor ? udev_monitor_get_fd(d->monitor) : -1;
}

// Meant to be called until it returns nothing. That can also mean the skip limit was reached with
// notices still queued; the descriptor then stays readable.
std::optional<EvdevDeviceLayer::Hotplug> LibevdevDeviceLayer::nextHotplug()
{
    if (!d->monitor)
        return std::nullopt;
    for (int skipped = 0; skipped < hotplugSkipLimit; ++skipped) {
        udev_device *device = udev_monitor_receive_device(d->monitor);
        if (!device)
            return std::nullopt;
        const QByteArray action = udev_device_get_action(device);
        const QByteArray sysname = udev_device_get_sysname(device);
        std::optional<Hotplug> result;
        if (sysname.startsWith("event")) {
            if (action == "remove") {
                // Not passed through accepts(), since the attributes of a removed device may be
                // gone. Callers therefore also hear of nodes they never took.
                result = Hotplug {Hotplug::Change::removed, infoOf(device)};
            } else if (action == "add" || action == "change") {
                // "change" too: after udev applied a new rule, a keyboard we could not open may be
                // ours now.
                EvdevDeviceInfo info = infoOf(device);
                // The stored path is the input device's, and its event node lies below it:
                // .../input25 matches .../input25/event7. The slash keeps .../input2 from matching
                // as well.
                const bool own
                    = !d->virtualSyspath.isEmpty() && info.syspath.startsWith(QByteArray(d->virtualSyspath + '/'));
                // Our own node is announced without asking accepts(), which may refuse a virtual
                // keyboard.
                if (own || d->accepts(info, sysfsCapabilities(udev_device_get_parent(device))))
                    result = Hotplug {Hotplug::Change::added, std::move(info)};
            }
        }
        udev_device_unref(device);
        if (result)
            return result;
    }
    return std::nullopt;
}

} // namespace tovrin
