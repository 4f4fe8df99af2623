/*
 * Simulates evdev keyboards, a virtual output keyboard and hotplug in memory, with eventfds in
 * place of device nodes so that a reader can poll them. A test holds the shared state objects and
 * changes them; the code under test gets thin handles that forward to the same objects. Input is
 * queued under a mutex and the descriptor signalled, then the reader calls next() until it reports
 * nothing left, which clears the descriptor. Where both locks are held, the layer's is taken
 * before the keyboard's.
 */
#include "FakeEvdevDeviceLayer.h"

#include <algorithm>
#include <utility>

#include <sys/eventfd.h>
#include <unistd.h>

namespace tovrin {

namespace {

// Adds one to the eventfd counter, which keeps the descriptor readable until unsignal().
void signal(int fd)
{
    eventfd_write(fd, 1);
}

// One read zeroes the counter however often it was signalled: after three keys it holds 3, and a
// single call clears it. The descriptors are non-blocking, so the read fails instead of hanging
// when the counter is already zero.
void unsignal(int fd)
{
    eventfd_t ignored = 0;
    eventfd_read(fd, &ignored);
}

input_event makeEvent(quint16 type, quint16 code, qint32 value)
{
    input_event event {};
    event.type = type;
    event.code = code;
    event.value = value;
    return event;
}

// One open handle on a keyboard. The hardware is shared, so a test can still inspect grabs and
// LEDs after the handle is closed.
class FakeKeyboardDevice final : public EvdevKeyboardDevice
{
public:
    explicit FakeKeyboardDevice(std::shared_ptr<FakeEvdevKeyboard> hardware) : m_hardware(std::move(hardware)) { }
    ~FakeKeyboardDevice() override
    {
        // Closing the node drops its grab.
        m_hardware->grab(false);
    }

    const EvdevDeviceInfo &info() const override { return m_hardware->info(); }
    int fd() const override { return m_hardware->fd(); }
    Read next(input_event &event) override { return m_hardware->next(event); }
    EvdevKeyBits keysDown() const override { return m_hardware->keysDown(); }
    bool grab(bool grabbed) override { return m_hardware->grab(grabbed); }
    bool hasLed(quint16 code) const override { return m_hardware->hasLed(code); }
    bool led(quint16 code) const override { return m_hardware->led(code); }
    void setLed(quint16 code, bool on) override { m_hardware->setLed(code, on); }

private:
    std::shared_ptr<FakeEvdevKeyboard> m_hardware;
};

// Lets the code under test own a layer through a unique_ptr while the test keeps steering the same
// one.
class SharedLayer final : public EvdevDeviceLayer
{
public:
    explicit SharedLayer(std::shared_ptr<FakeEvdevDeviceLayer> layer) : m_layer(std::move(layer)) { }

    bool permitted() override { return m_layer->permitted(); }
    QList<EvdevDeviceInfo> keyboards() override { return m_layer->keyboards(); }
    std::unique_ptr<EvdevKeyboardDevice> open(const EvdevDeviceInfo &info) override { return m_layer->open(info); }
    std::unique_ptr<EvdevVirtualKeyboard> createVirtualKeyboard() override { return m_layer->createVirtualKeyboard(); }
    int hotplugFd() override { return m_layer->hotplugFd(); }
    std::optional<Hotplug> nextHotplug() override { return m_layer->nextHotplug(); }

private:
    std::shared_ptr<FakeEvdevDeviceLayer> m_layer;
};

class FakeVirtualDevice final : public EvdevVirtualKeyboard
{
public:
    explicit FakeVirtualDevice(std::shared_ptr<FakeEvdevVirtualKeyboard> keyboard) : m_keyboard(std::move(keyboard)) { }

    QByteArray syspath() const override { return FakeEvdevVirtualKeyboard::syspath; }
    QByteArray devnode() const override { return FakeEvdevVirtualKeyboard::devnode; }
    int fd() const override { return m_keyboard->fd(); }
    bool write(quint16 type, quint16 code, qint32 value) override { return m_keyboard->write(type, code, value); }
    Read next(input_event &event) override { return m_keyboard->next(event); }

private:
    std::shared_ptr<FakeEvdevVirtualKeyboard> m_keyboard;
};

} // namespace

FakeEvdevKeyboard::FakeEvdevKeyboard(EvdevDeviceInfo info, QList<quint16> leds)
    : m_info(std::move(info)), m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)), m_ledCodes(std::move(leds))
{ }

FakeEvdevKeyboard::~FakeEvdevKeyboard()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void FakeEvdevKeyboard::key(quint16 code, qint32 value)
{
    // What a USB keyboard sends: the HID usage, the key, the end of the frame.
    const input_event frame[] = {
        makeEvent(EV_MSC, MSC_SCAN, 0x70000 + code), makeEvent(EV_KEY, code, value), makeEvent(EV_SYN, SYN_REPORT, 0)};
    feed(frame);
}

// Whether the compositor sees a key is settled here, by the grab in force when it is fed, not when
// it is read. Any value but 0 counts as down, so a repeat leaves the key held.
void FakeEvdevKeyboard::feed(std::span<const input_event> events)
{
    {
        std::lock_guard lock(m_mutex);
        if (m_unplugged)
            return;
        for (const input_event &event : events) {
            if (event.type == EV_KEY && event.code < KEY_CNT) {
                m_down[event.code] = event.value != 0;
                if (!m_grabbed)
                    m_seenByCompositor.append({event.code, event.value});
            }
            m_queue.emplace_back(Entry::event, event);
        }
    }
    // Outside the lock, as the kernel would: the woken reader must not wait for us.
    signal(m_fd);
}

// Unread events are lost and one dropped entry takes their place. m_down is untouched, so
// keysDown() still gives the true state for a reader to resynchronise from.
void FakeEvdevKeyboard::overflow()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_unplugged)
            return;
        m_queue.clear();
        m_queue.emplace_back(Entry::dropped, makeEvent(EV_SYN, SYN_DROPPED, 0));
    }
    signal(m_fd);
}

// Events already queued stay readable ahead of the gone entry. The grab ends without counting in
// grabChanges(), and later feeds are ignored.
void FakeEvdevKeyboard::unplug()
{
    {
        std::lock_guard lock(m_mutex);
        if (m_unplugged)
            return;
        m_unplugged = true;
        m_grabbed = false;
        m_down.reset();
        m_queue.emplace_back(Entry::gone, input_event {});
    }
    signal(m_fd);
}

void FakeEvdevKeyboard::setGrabRefused(bool refused)
{
    std::lock_guard lock(m_mutex);
    m_grabRefused = refused;
}

// Armed for one grab that succeeds; a refused grab leaves it waiting for the next.
void FakeEvdevKeyboard::pressDuringNextGrab(quint16 code)
{
    std::lock_guard lock(m_mutex);
    m_pressDuringGrab = code;
}

bool FakeEvdevKeyboard::grabbed() const
{
    std::lock_guard lock(m_mutex);
    return m_grabbed;
}

int FakeEvdevKeyboard::grabChanges() const
{
    std::lock_guard lock(m_mutex);
    return m_grabChanges;
}

bool FakeEvdevKeyboard::led(quint16 code) const
{
    std::lock_guard lock(m_mutex);
    return code < LED_CNT && m_leds[code];
}

QList<std::pair<quint16, bool>> FakeEvdevKeyboard::ledWrites() const
{
    std::lock_guard lock(m_mutex);
    return m_ledWrites;
}

QList<std::pair<quint16, qint32>> FakeEvdevKeyboard::seenByCompositor() const
{
    std::lock_guard lock(m_mutex);
    return m_seenByCompositor;
}

EvdevKeyboardDevice::Read FakeEvdevKeyboard::next(input_event &event)
{
    std::lock_guard lock(m_mutex);
    // The descriptor is cleared only when the queue is empty, under the lock that guards pushes.
    // feed() signals after its push, so a reader that drains in between gets at worst one needless
    // wake-up, never a missed event.
    if (m_queue.empty()) {
        unsignal(m_fd);
        return EvdevKeyboardDevice::Read::again;
    }
    const auto [kind, queued] = m_queue.front();
    if (kind == Entry::gone) {
        // Stays: every later read fails too.
        return EvdevKeyboardDevice::Read::gone;
    }
    m_queue.pop_front();
    event = queued;
    return kind == Entry::dropped ? EvdevKeyboardDevice::Read::dropped : EvdevKeyboardDevice::Read::event;
}

EvdevKeyBits FakeEvdevKeyboard::keysDown() const
{
    std::lock_guard lock(m_mutex);
    return m_down;
}

// Attempts count refused grabs but not releases; changes count only real transitions. A refused
// grab, two accepted ones and a release give three attempts and two changes.
bool FakeEvdevKeyboard::grab(bool grabbed)
{
    std::lock_guard lock(m_mutex);
    if (grabbed)
        ++m_grabAttempts;
    if (m_unplugged || (grabbed && m_grabRefused))
        return false;
    if (grabbed && m_pressDuringGrab >= 0) {
        // The press beats the grab: everyone sees it.
        const auto code = quint16(std::exchange(m_pressDuringGrab, -1));
        m_down.set(code);
        m_seenByCompositor.append({code, 1});
        m_queue.emplace_back(Entry::event, makeEvent(EV_KEY, code, 1));
        signal(m_fd);
    }
    if (m_grabbed != grabbed)
        ++m_grabChanges;
    m_grabbed = grabbed;
    return true;
}

int FakeEvdevKeyboard::grabAttempts() const
{
    std::lock_guard lock(m_mutex);
    return m_grabAttempts;
}

bool FakeEvdevKeyboard::hasLed(quint16 code) const
{
    return m_ledCodes.contains(code);
}

// Each write within range is logged, even one that leaves the LED as it was, so redundant writes
// show up in ledWrites().
void FakeEvdevKeyboard::setLed(quint16 code, bool on)
{
    std::lock_guard lock(m_mutex);
    if (code >= LED_CNT)
        return;
    m_leds[code] = on;
    m_ledWrites.append({code, on});
}

// A new handle starts without events from before it was opened, yet keys held at that moment stay
// in m_down. An unplugged keyboard keeps its queue, because the gone entry must still reach the
// reader.
void FakeEvdevKeyboard::resetReader()
{
    std::lock_guard lock(m_mutex);
    if (m_unplugged)
        return;
    m_queue.clear();
    unsignal(m_fd);
}

FakeEvdevVirtualKeyboard::FakeEvdevVirtualKeyboard() : m_fd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{ }

FakeEvdevVirtualKeyboard::~FakeEvdevVirtualKeyboard()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

QList<std::pair<quint16, qint32>> FakeEvdevVirtualKeyboard::keys() const
{
    std::lock_guard lock(m_mutex);
    QList<std::pair<quint16, qint32>> result;
    for (const Written &w : m_written) {
        if (w.type == EV_KEY)
            result.append({w.code, w.value});
    }
    return result;
}

std::vector<FakeEvdevVirtualKeyboard::Written> FakeEvdevVirtualKeyboard::written() const
{
    std::lock_guard lock(m_mutex);
    return m_written;
}

void FakeEvdevVirtualKeyboard::clear()
{
    std::lock_guard lock(m_mutex);
    m_written.clear();
}

// The hook runs inside write(), on the writer's thread and with the lock held, after the event is
// recorded. It should work from its argument and not call back into this keyboard.
void FakeEvdevVirtualKeyboard::setWriteHook(std::function<void(const Written &)> hook)
{
    std::lock_guard lock(m_mutex);
    m_hook = std::move(hook);
}

void FakeEvdevVirtualKeyboard::compositorSetsLed(quint16 code, bool on)
{
    {
        std::lock_guard lock(m_mutex);
        m_incoming.push_back(makeEvent(EV_LED, code, on ? 1 : 0));
    }
    signal(m_fd);
}

// Unlike an unplugged keyboard, this reports gone ahead of LED events still queued. next() no
// longer clears the descriptor, so it stays readable.
void FakeEvdevVirtualKeyboard::breakDown()
{
    {
        std::lock_guard lock(m_mutex);
        m_broken = true;
    }
    signal(m_fd);
}

bool FakeEvdevVirtualKeyboard::write(quint16 type, quint16 code, qint32 value)
{
    std::lock_guard lock(m_mutex);
    if (m_broken)
        return false;
    m_written.push_back({type, code, value});
    if (m_hook)
        m_hook(m_written.back());
    return true;
}

EvdevVirtualKeyboard::Read FakeEvdevVirtualKeyboard::next(input_event &event)
{
    std::lock_guard lock(m_mutex);
    if (m_broken)
        return EvdevVirtualKeyboard::Read::gone;
    if (m_incoming.empty()) {
        unsignal(m_fd);
        return EvdevVirtualKeyboard::Read::again;
    }
    event = m_incoming.front();
    m_incoming.pop_front();
    return EvdevVirtualKeyboard::Read::event;
}

FakeEvdevDeviceLayer::FakeEvdevDeviceLayer() : m_hotplugFd(eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{ }

FakeEvdevDeviceLayer::~FakeEvdevDeviceLayer()
{
    if (m_hotplugFd >= 0)
        ::close(m_hotplugFd);
}

std::unique_ptr<EvdevDeviceLayer> FakeEvdevDeviceLayer::sharing(std::shared_ptr<FakeEvdevDeviceLayer> layer)
{
    return std::make_unique<SharedLayer>(std::move(layer));
}

std::shared_ptr<FakeEvdevKeyboard> FakeEvdevDeviceLayer::plug(
    const QByteArray &name, bool announced, QByteArray syspath)
{
    std::lock_guard lock(m_mutex);
    // One number ties the paths together: 3 gives /dev/input/event3 and, unless the caller passes
    // a syspath, one ending in input3/event3.
    const QByteArray n = QByteArray::number(m_next++);
    if (syspath.isEmpty())
        syspath = "/sys/devices/platform/fake/input/input" + n + "/event" + n;
    EvdevDeviceInfo info {"/dev/input/event" + n, syspath, name, "fake/input" + n, {}};
    auto keyboard = std::make_shared<FakeEvdevKeyboard>(info);
    m_present.push_back(keyboard);
    if (announced) {
        m_hotplug.push_back({Hotplug::Change::added, info});
        signal(m_hotplugFd);
    }
    return keyboard;
}

void FakeEvdevDeviceLayer::unplug(const std::shared_ptr<FakeEvdevKeyboard> &keyboard, bool announced)
{
    // Done before taking the layer's lock, so the keyboard is already gone when its removal is
    // announced. Unannounced, an open handle learns of it only by reading.
    keyboard->unplug();
    std::lock_guard lock(m_mutex);
    m_present.erase(std::remove(m_present.begin(), m_present.end(), keyboard), m_present.end());
    if (announced) {
        m_hotplug.push_back({Hotplug::Change::removed, keyboard->info()});
        signal(m_hotplugFd);
    }
}

// Changes only what permitted() answers; open() and keyboards() do not consult it.
void FakeEvdevDeviceLayer::setPermitted(bool permitted)
{
    std::lock_guard lock(m_mutex);
    m_permitted = permitted;
}

void FakeEvdevDeviceLayer::setVirtualKeyboardAvailable(bool available)
{
    std::lock_guard lock(m_mutex);
    m_virtualAvailable = available;
}

void FakeEvdevDeviceLayer::setAnnouncesVirtualKeyboard(bool announces)
{
    std::lock_guard lock(m_mutex);
    m_announcesVirtual = announces;
}

void FakeEvdevDeviceLayer::announceVirtualKeyboard()
{
    std::lock_guard lock(m_mutex);
    announceLocked();
}

// The caller must hold m_mutex. The announced path is a child of the virtual keyboard's syspath,
// so a receiver has to match it by its parent, not by equality.
void FakeEvdevDeviceLayer::announceLocked()
{
    if (!m_virtual)
        return;
    const QByteArray syspath = QByteArray(FakeEvdevVirtualKeyboard::syspath) + "/event900";
    m_hotplug.push_back({Hotplug::Change::added, {FakeEvdevVirtualKeyboard::devnode, syspath, {}, {}, {}}});
    signal(m_hotplugFd);
}

// Null until one is created, then the latest. It outlives the device handle, so its writes can be
// checked after closing.
std::shared_ptr<FakeEvdevVirtualKeyboard> FakeEvdevDeviceLayer::virtualKeyboard() const
{
    std::lock_guard lock(m_mutex);
    return m_virtual;
}

int FakeEvdevDeviceLayer::virtualKeyboardsMade() const
{
    std::lock_guard lock(m_mutex);
    return m_virtualMade;
}

bool FakeEvdevDeviceLayer::permitted()
{
    std::lock_guard lock(m_mutex);
    return m_permitted;
}

QList<EvdevDeviceInfo> FakeEvdevDeviceLayer::keyboards()
{
    std::lock_guard lock(m_mutex);
    QList<EvdevDeviceInfo> result;
    for (const auto &keyboard : m_present)
        result.append(keyboard->info());
    return result;
}

std::unique_ptr<EvdevKeyboardDevice> FakeEvdevDeviceLayer::open(const EvdevDeviceInfo &info)
{
    std::lock_guard lock(m_mutex);
    // The whole info must match, so one kept from before an unplug finds nothing and open()
    // returns null.
    const auto it = std::find_if(
        m_present.cbegin(), m_present.cend(), [&](const auto &keyboard) { return keyboard->info() == info; });
    if (it == m_present.cend())
        return nullptr;
    (*it)->resetReader();
    return std::make_unique<FakeKeyboardDevice>(*it);
}

std::unique_ptr<EvdevVirtualKeyboard> FakeEvdevDeviceLayer::createVirtualKeyboard()
{
    std::lock_guard lock(m_mutex);
    if (!m_virtualAvailable)
        return nullptr;
    ++m_virtualMade;
    // Set before the announcement, which does nothing without a virtual keyboard. A previous one
    // lives on only while its handle or a test holds it.
    m_virtual = std::make_shared<FakeEvdevVirtualKeyboard>();
    if (m_announcesVirtual)
        announceLocked();
    return std::make_unique<FakeVirtualDevice>(m_virtual);
}

// Hands out one change per call, oldest first. Callers repeat until nullopt, since only that call
// clears the descriptor.
std::optional<EvdevDeviceLayer::Hotplug> FakeEvdevDeviceLayer::nextHotplug()
{
    std::lock_guard lock(m_mutex);
    if (m_hotplug.empty()) {
        unsignal(m_hotplugFd);
        return std::nullopt;
    }
    Hotplug change = m_hotplug.front();
    m_hotplug.pop_front();
    return change;
}

} // namespace tovrin
