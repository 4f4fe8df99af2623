#pragma once

#include "keyboard/backends/evdev/EvdevDeviceLayer.h"

#include <QList>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace tovrin {

// Keyboards, a uinput keyboard and hotplug in memory, for tests and benchmarks: they feed input
// event streams and read back what was typed on the virtual keyboard, what the compositor saw
// directly, grabs and lights. Every part is safe to drive from one thread while the backend's
// device thread reads it; each has an eventfd that poll() sees readable while events wait.

// One keyboard as the kernel shows it: events queued for its reader, the key state, the lights.
class FakeEvdevKeyboard
{
public:
    explicit FakeEvdevKeyboard(EvdevDeviceInfo info, QList<quint16> leds = {LED_NUML, LED_CAPSL, LED_SCROLLL});
    ~FakeEvdevKeyboard();

    FakeEvdevKeyboard(const FakeEvdevKeyboard &) = delete;
    FakeEvdevKeyboard &operator=(const FakeEvdevKeyboard &) = delete;

    const EvdevDeviceInfo &info() const { return m_info; }

    // The hardware: one key change as a real keyboard reports it (MSC_SCAN, EV_KEY, SYN_REPORT).
    void key(quint16 code, qint32 value);
    // A recorded stream, event by event.
    void feed(std::span<const input_event> events);
    // The reader fell behind: the events waiting are lost and SYN_DROPPED takes their place.
    void overflow();
    // Unplugged: what waits is still read, then reads fail with ENODEV.
    void unplug();
    // Another program holds it: grabs are refused.
    void setGrabRefused(bool refused);
    // The key goes down in the very instant of the next grab (before the grab takes effect).
    void pressDuringNextGrab(quint16 code);

    bool grabbed() const;
    int grabChanges() const;
    // Every grab asked for, refused ones included.
    int grabAttempts() const;
    bool led(quint16 code) const;
    // The lights we were asked to set, in order: (code, on).
    QList<std::pair<quint16, bool>> ledWrites() const;
    // Key events (code, value) that reached the compositor directly, while not grabbed.
    QList<std::pair<quint16, qint32>> seenByCompositor() const;

    // Used by the device FakeEvdevDeviceLayer opens.
    int fd() const { return m_fd; }
    EvdevKeyboardDevice::Read next(input_event &event);
    EvdevKeyBits keysDown() const;
    bool grab(bool grabbed);
    bool hasLed(quint16 code) const;
    void setLed(quint16 code, bool on);
    // A new reader sees only what happens from now on.
    void resetReader();

private:
    enum class Entry : quint8 { event, dropped, gone };

    EvdevDeviceInfo m_info;
    int m_fd = -1;
    mutable std::mutex m_mutex;
    std::deque<std::pair<Entry, input_event>> m_queue;
    EvdevKeyBits m_down;
    QList<quint16> m_ledCodes;
    std::bitset<LED_CNT> m_leds;
    QList<std::pair<quint16, bool>> m_ledWrites;
    QList<std::pair<quint16, qint32>> m_seenByCompositor;
    bool m_unplugged = false;
    bool m_grabbed = false;
    bool m_grabRefused = false;
    int m_pressDuringGrab = -1;
    int m_grabChanges = 0;
    int m_grabAttempts = 0;
};

// The uinput keyboard: what was typed on it, and the compositor setting its lights.
class FakeEvdevVirtualKeyboard
{
public:
    struct Written
    {
        quint16 type;
        quint16 code;
        qint32 value;
    };

    FakeEvdevVirtualKeyboard();
    ~FakeEvdevVirtualKeyboard();

    FakeEvdevVirtualKeyboard(const FakeEvdevVirtualKeyboard &) = delete;
    FakeEvdevVirtualKeyboard &operator=(const FakeEvdevVirtualKeyboard &) = delete;

    // Key events typed on it, (code, value), without the SYN_REPORTs that followed each.
    QList<std::pair<quint16, qint32>> keys() const;
    // Everything written, in order.
    std::vector<Written> written() const;
    // Forgets what was written so far.
    void clear();
    // Called on the writing thread for every event written (benchmarks take the time there).
    void setWriteHook(std::function<void(const Written &)> hook);

    // The compositor sets a light on it.
    void compositorSetsLed(quint16 code, bool on);
    // The device broke: writes and reads fail from now on.
    void breakDown();

    // Used by the device FakeEvdevDeviceLayer hands out.
    int fd() const { return m_fd; }
    bool write(quint16 type, quint16 code, qint32 value);
    EvdevVirtualKeyboard::Read next(input_event &event);

    static constexpr const char *syspath = "/sys/devices/virtual/input/input900";
    static constexpr const char *devnode = "/dev/input/event900";

private:
    int m_fd = -1;
    mutable std::mutex m_mutex;
    std::vector<Written> m_written;
    std::deque<input_event> m_incoming;
    std::function<void(const Written &)> m_hook;
    bool m_broken = false;
};

class FakeEvdevDeviceLayer final : public EvdevDeviceLayer
{
public:
    FakeEvdevDeviceLayer();
    ~FakeEvdevDeviceLayer() override;

    // A keyboard plugged in; announced: through hotplug (after start), else already there. syspath:
    // where it claims to be, if not a place of its own.
    std::shared_ptr<FakeEvdevKeyboard> plug(const QByteArray &name, bool announced = false, QByteArray syspath = {});
    // Unplugs it: its reads fail with ENODEV and, announced, udev tells too.
    void unplug(const std::shared_ptr<FakeEvdevKeyboard> &keyboard, bool announced = true);

    void setPermitted(bool permitted);
    void setVirtualKeyboardAvailable(bool available);
    // Whether udev announces a new virtual keyboard by itself (the default), or only when told.
    void setAnnouncesVirtualKeyboard(bool announces);
    // udev announces the virtual keyboard made last.
    void announceVirtualKeyboard();
    // The virtual keyboard made last; null before.
    std::shared_ptr<FakeEvdevVirtualKeyboard> virtualKeyboard() const;
    int virtualKeyboardsMade() const;

    // A layer for a backend that forwards to layer, which the caller keeps driving.
    static std::unique_ptr<EvdevDeviceLayer> sharing(std::shared_ptr<FakeEvdevDeviceLayer> layer);

    bool permitted() override;
    QList<EvdevDeviceInfo> keyboards() override;
    std::unique_ptr<EvdevKeyboardDevice> open(const EvdevDeviceInfo &info) override;
    std::unique_ptr<EvdevVirtualKeyboard> createVirtualKeyboard() override;
    int hotplugFd() override { return m_hotplugFd; }
    std::optional<Hotplug> nextHotplug() override;

private:
    void announceLocked();

    mutable std::mutex m_mutex;
    int m_hotplugFd = -1;
    int m_next = 1;
    bool m_permitted = true;
    bool m_virtualAvailable = true;
    bool m_announcesVirtual = true;
    int m_virtualMade = 0;
    std::vector<std::shared_ptr<FakeEvdevKeyboard>> m_present;
    std::deque<Hotplug> m_hotplug;
    std::shared_ptr<FakeEvdevVirtualKeyboard> m_virtual;
};

} // namespace tovrin
