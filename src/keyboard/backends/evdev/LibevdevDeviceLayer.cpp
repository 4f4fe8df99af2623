#include "LibevdevDeviceLayer.h"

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

bool propertyIs(udev_device *device, const char *key, const char *value)
{
    const char *actual = udev_device_get_property_value(device, key);
    return actual && qstrcmp(actual, value) == 0;
}

bool isKeyboardOnly(udev_device *device)
{
    const char *devnode = udev_device_get_devnode(device);
    if (!devnode || !QByteArray(devnode).startsWith("/dev/input/event"))
        return false;
    if (!propertyIs(device, "ID_INPUT_KEYBOARD", "1"))
        return false;
    for (const char *pointer : {"ID_INPUT_MOUSE", "ID_INPUT_TOUCHPAD", "ID_INPUT_TABLET", "ID_INPUT_TOUCHSCREEN",
             "ID_INPUT_JOYSTICK", "ID_INPUT_POINTINGSTICK"}) {
        if (propertyIs(device, pointer, "1"))
            return false;
    }
    return true;
}

EvdevDeviceInfo infoOf(udev_device *device)
{
    EvdevDeviceInfo info;
    info.devnode = udev_device_get_devnode(device);
    info.syspath = udev_device_get_syspath(device);
    // The event node's parent is the input device, which carries the name.
    if (udev_device *input = udev_device_get_parent(device)) {
        info.name = udev_device_get_sysattr_value(input, "name");
        info.phys = udev_device_get_sysattr_value(input, "phys");
    }
    return info;
}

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
        libevdev_free(m_device);
        ::close(m_fd);
    }

    const EvdevDeviceInfo &info() const override { return m_info; }
    int fd() const override { return m_fd; }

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
                rc = libevdev_next_event(m_device, LIBEVDEV_READ_FLAG_SYNC, &event);
                if (rc != LIBEVDEV_READ_STATUS_SYNC)
                    break;
            }
            return rc == -ENODEV ? Read::gone : Read::dropped;
        }
        if (rc == -EAGAIN || rc == -EINTR)
            return Read::again;
        return Read::gone;
    }

    EvdevKeyBits keysDown() const override
    {
        constexpr int longBits = int(sizeof(unsigned long) * CHAR_BIT);
        unsigned long bits[(KEY_CNT + longBits - 1) / longBits] = {};
        EvdevKeyBits result;
        if (ioctl(m_fd, EVIOCGKEY(sizeof bits), bits) < 0)
            return result;
        for (int code = 0; code < KEY_CNT; ++code)
            result[std::size_t(code)] = (bits[code / longBits] >> (code % longBits)) & 1ul;
        return result;
    }

    bool grab(bool grabbed) override { return libevdev_grab(m_device, grabbed ? LIBEVDEV_GRAB : LIBEVDEV_UNGRAB) == 0; }

    bool hasLed(quint16 code) const override { return libevdev_has_event_code(m_device, EV_LED, code); }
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

class UinputKeyboard final : public EvdevVirtualKeyboard
{
public:
    UinputKeyboard(int fd, libevdev_uinput *device) : m_fd(fd), m_device(device)
    {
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

    bool write(quint16 type, quint16 code, qint32 value) override
    {
        return libevdev_uinput_write_event(m_device, type, code, value) == 0;
    }

    Read next(input_event &event) override
    {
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
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
    bool monitorTried = false;

    QList<EvdevDeviceInfo> keyboards() const;
};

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
    udev_enumerate_add_match_property(enumerate, "ID_INPUT_KEYBOARD", "1");
    udev_enumerate_scan_devices(enumerate);
    udev_list_entry *entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(enumerate))
    {
        udev_device *device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (!device)
            continue;
        if (isKeyboardOnly(device)) {
            EvdevDeviceInfo info = infoOf(device);
            if (selection(info))
                result.append(std::move(info));
        }
        udev_device_unref(device);
    }
    udev_enumerate_unref(enumerate);
    return result;
}

bool LibevdevDeviceLayer::physicalKeyboard(const EvdevDeviceInfo &info)
{
    return !info.syspath.startsWith("/sys/devices/virtual/");
}

LibevdevDeviceLayer::LibevdevDeviceLayer(Selection selection, QByteArray virtualName) : d(std::make_unique<Private>())
{
    d->selection = selection ? std::move(selection) : Selection(physicalKeyboard);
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

std::unique_ptr<EvdevKeyboardDevice> LibevdevDeviceLayer::open(const EvdevDeviceInfo &info)
{
    int fd = ::open(info.devnode.constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    // Without write access the lights cannot be forwarded, but the keys still work.
    if (fd < 0 && errno == EACCES)
        fd = ::open(info.devnode.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    libevdev *device = nullptr;
    if (libevdev_new_from_fd(fd, &device) != 0) {
        ::close(fd);
        return nullptr;
    }
    // udev's word is checked against the device's own: keys, and no pointer to freeze.
    if (!libevdev_has_event_type(device, EV_KEY) || libevdev_has_event_type(device, EV_REL)
        || libevdev_has_event_type(device, EV_ABS)) {
        libevdev_free(device);
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<LibevdevKeyboard>(info, fd, device);
}

std::unique_ptr<EvdevVirtualKeyboard> LibevdevDeviceLayer::createVirtualKeyboard()
{
    const int fd = ::open(uinputPath, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return nullptr;
    libevdev *shape = libevdev_new();
    libevdev_set_name(shape, d->virtualName.constData());
    libevdev_set_id_bustype(shape, BUS_VIRTUAL);
    libevdev_set_id_version(shape, 1);
    libevdev_enable_event_type(shape, EV_KEY);
    // Every keyboard key, none of the mouse, joystick and gamepad buttons in between: with
    // those, udev would take it for something else than a keyboard.
    for (unsigned code = KEY_ESC; code < BTN_MISC; ++code)
        libevdev_enable_event_code(shape, EV_KEY, code, nullptr);
    for (unsigned code = KEY_OK; code < BTN_TRIGGER_HAPPY; ++code)
        libevdev_enable_event_code(shape, EV_KEY, code, nullptr);
    libevdev_enable_event_type(shape, EV_LED);
    for (unsigned code : {LED_NUML, LED_CAPSL, LED_SCROLLL, LED_COMPOSE, LED_KANA})
        libevdev_enable_event_code(shape, EV_LED, code, nullptr);
    // The kernel repeats keys held on it, as on any keyboard.
    int delay = 250;
    int period = 33;
    libevdev_enable_event_type(shape, EV_REP);
    libevdev_enable_event_code(shape, EV_REP, REP_DELAY, &delay);
    libevdev_enable_event_code(shape, EV_REP, REP_PERIOD, &period);

    libevdev_uinput *device = nullptr;
    const int rc = libevdev_uinput_create_from_device(shape, fd, &device);
    libevdev_free(shape);
    if (rc != 0) {
        ::close(fd);
        return nullptr;
    }
    return std::make_unique<UinputKeyboard>(fd, device);
}

int LibevdevDeviceLayer::hotplugFd()
{
    if (!d->monitorTried && d->context) {
        d->monitorTried = true;
        d->monitor = udev_monitor_new_from_netlink(d->context, "udev");
        if (d->monitor
            && (udev_monitor_filter_add_match_subsystem_devtype(d->monitor, "input", nullptr) < 0
                || udev_monitor_enable_receiving(d->monitor) < 0)) {
            udev_monitor_unref(d->monitor);
            d->monitor = nullptr;
        }
    }
    return d->monitor ? udev_monitor_get_fd(d->monitor) : -1;
}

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
                result = Hotplug {Hotplug::Change::removed, infoOf(device)};
            } else if ((action == "add" || action == "change") && isKeyboardOnly(device)) {
                // "change" too: after udev applied a new rule, a keyboard we could not open may be
                // ours now.
                EvdevDeviceInfo info = infoOf(device);
                if (d->selection(info))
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
