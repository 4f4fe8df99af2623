#include "EvdevEngine.h"

#include "keyboard/KeyCodes.h"

#include <algorithm>
#include <utility>

namespace tovrin {

namespace {

// Hotplug notices handled per turn; a burst (a dock with a hub) finishes on the next ones.
constexpr int hotplugPerTurn = 64;

bool isOwn(const EvdevDeviceInfo &info, const EvdevVirtualKeyboard *virtualKeyboard)
{
    if (!virtualKeyboard)
        return false;
    const QByteArray own = virtualKeyboard->syspath();
    return (!own.isEmpty() && (info.syspath == own || info.syspath.startsWith(QByteArray(own + '/'))))
        || (!info.devnode.isEmpty() && info.devnode == virtualKeyboard->devnode());
}

} // namespace

EvdevEngine::EvdevEngine(EvdevDeviceLayer &layer, Observer observer) : m_layer(layer), m_observer(std::move(observer))
{ }

EvdevEngine::~EvdevEngine()
{
    close();
}

bool EvdevEngine::openVirtual()
{
    if (m_virtual)
        return true;
    // Listen before making it, so that neither its announcement nor a keyboard plugged in
    // meanwhile is missed.
    m_layer.hotplugFd();
    m_virtual = m_layer.createVirtualKeyboard();
    return m_virtual != nullptr;
}

bool EvdevEngine::takeKeyboards()
{
    if (!m_virtual || m_broken)
        return false;
    m_taking = true;
    m_refusedGrabs = 0;
    for (const EvdevDeviceInfo &info : m_layer.keyboards())
        add(info);
    return !m_keyboards.empty();
}

void EvdevEngine::close()
{
    if (m_virtual && !m_broken) {
        for (quint16 code = 0; code < KEY_CNT; ++code) {
            if (m_typedDown[code])
                type(code, false);
        }
    }
    // The compositor must get its keyboards back, whatever happened to the virtual one.
    for (Keyboard &keyboard : m_keyboards) {
        if (keyboard.grabbed)
            keyboard.device->grab(false);
    }
    m_keyboards.clear();
    m_holders.fill(0);
    m_typedDown.reset();
    m_routing.reset();
    m_modifiers.reset();
}

int EvdevEngine::grabbedCount() const
{
    return int(std::count_if(m_keyboards.cbegin(), m_keyboards.cend(), [](const Keyboard &k) { return k.grabbed; }));
}

bool EvdevEngine::isGrabbed(const QByteArray &syspath) const
{
    return std::any_of(m_keyboards.cbegin(), m_keyboards.cend(),
        [&](const Keyboard &k) { return k.grabbed && k.device->info().syspath == syspath; });
}

std::vector<EvdevEngine::Watch> EvdevEngine::watches() const
{
    std::vector<Watch> result;
    result.reserve(m_keyboards.size() + 2);
    if (const int fd = m_layer.hotplugFd(); fd >= 0)
        result.push_back({fd, hotplugWatch});
    if (m_virtual && !m_broken)
        result.push_back({m_virtual->fd(), virtualWatch});
    for (const Keyboard &keyboard : m_keyboards)
        result.push_back({keyboard.device->fd(), keyboard.id});
    return result;
}

void EvdevEngine::service(int id)
{
    if (id == hotplugWatch)
        readHotplug();
    else if (id == virtualWatch)
        readVirtual();
    else
        readKeyboard(id);
}

void EvdevEngine::serviceAll()
{
    for (const Watch &watch : watches())
        service(watch.id);
}

bool EvdevEngine::add(const EvdevDeviceInfo &info)
{
    if (!m_virtual)
        return false;
    if (isOwn(info, m_virtual.get())) {
        m_virtualAnnounced = true;
        return false;
    }
    // Until the compositor has had the virtual keyboard for a moment, keys typed on it would be lost.
    if (!m_taking)
        return false;
    const bool known = std::any_of(m_keyboards.cbegin(), m_keyboards.cend(),
        [&](const Keyboard &k) { return k.device->info().syspath == info.syspath; });
    if (known)
        return false;
    std::unique_ptr<EvdevKeyboardDevice> device = m_layer.open(info);
    if (!device)
        return false;
    learnLeds(*device);
    m_keyboards.push_back({m_nextId++, std::move(device), {}, false});
    if (!tryGrab(m_keyboards.back())) {
        // Another program holds it (a key remapper, say): its keys never reach us.
        m_keyboards.pop_back();
        ++m_refusedGrabs;
        return false;
    }
    return true;
}

void EvdevEngine::remove(int id)
{
    Keyboard *keyboard = find(id);
    if (!keyboard)
        return;
    // Its releases will never come: what it held comes up now, on the virtual keyboard and in
    // the capture alike.
    for (quint16 code = 0; code < KEY_CNT; ++code) {
        if (keyboard->down[code])
            deviceKey(*keyboard, code, 0);
    }
    m_keyboards.erase(
        std::find_if(m_keyboards.begin(), m_keyboards.end(), [&](const Keyboard &k) { return k.id == id; }));
}

EvdevEngine::Keyboard *EvdevEngine::find(int id)
{
    const auto it = std::find_if(m_keyboards.begin(), m_keyboards.end(), [&](const Keyboard &k) { return k.id == id; });
    return it == m_keyboards.end() ? nullptr : &*it;
}

bool EvdevEngine::tryGrab(Keyboard &keyboard)
{
    if (keyboard.grabbed)
        return true;
    // A key held while we grab would stay down in the compositor, which never sees its release:
    // await a neutral key state first.
    if (keyboard.device->keysDown().any())
        return true;
    if (!keyboard.device->grab(true))
        return false;
    // A key that went down between the look and the grab reached the compositor too: let go and
    // wait for its release like any other.
    if (keyboard.device->keysDown().any()) {
        keyboard.device->grab(false);
        return true;
    }
    keyboard.grabbed = true;
    keyboard.down.reset();
    // The compositor can no longer set its lights.
    for (quint16 code = 0; code < LED_CNT; ++code) {
        if (m_ledsKnown[code] && keyboard.device->hasLed(code) && keyboard.device->led(code) != m_leds[code])
            keyboard.device->setLed(code, m_leds[code]);
    }
    return true;
}

void EvdevEngine::readKeyboard(int id)
{
    input_event event {};
    for (int budget = eventsPerTurn; budget > 0; --budget) {
        Keyboard *keyboard = find(id);
        if (!keyboard)
            return;
        switch (keyboard->device->next(event)) {
        case EvdevKeyboardDevice::Read::again:
            // Only with nothing left unread may it be grabbed: what was read before went to the
            // compositor too.
            if (!tryGrab(*keyboard))
                remove(id);
            return;
        case EvdevKeyboardDevice::Read::gone:
            remove(id);
            return;
        case EvdevKeyboardDevice::Read::dropped:
            resync(*keyboard);
            break;
        case EvdevKeyboardDevice::Read::event:
            if (!keyboard->grabbed)
                break;
            if (event.type == EV_KEY && event.code < KEY_CNT)
                deviceKey(*keyboard, event.code, event.value);
            else if (event.type == EV_REL || event.type == EV_ABS || event.type == EV_SYN)
                forward(event);
            break;
        }
        if (m_broken)
            return;
    }
}

void EvdevEngine::resync(Keyboard &keyboard)
{
    if (!keyboard.grabbed)
        return;
    // Events were lost: what the kernel holds now is the truth. Releases first, so that a key
    // let go and another pressed meanwhile leave the pad as a real sequence would.
    const EvdevKeyBits now = keyboard.device->keysDown();
    const EvdevKeyBits released = keyboard.down & ~now;
    const EvdevKeyBits pressed = now & ~keyboard.down;
    for (quint16 code = 0; code < KEY_CNT; ++code) {
        if (released[code])
            deviceKey(keyboard, code, 0);
    }
    for (quint16 code = 0; code < KEY_CNT; ++code) {
        if (pressed[code])
            deviceKey(keyboard, code, 1);
    }
}

void EvdevEngine::readVirtual()
{
    if (!m_virtual || m_broken)
        return;
    input_event event {};
    for (int budget = eventsPerTurn; budget > 0; --budget) {
        switch (m_virtual->next(event)) {
        case EvdevVirtualKeyboard::Read::again:
            return;
        case EvdevVirtualKeyboard::Read::gone:
            m_broken = true;
            return;
        case EvdevVirtualKeyboard::Read::event:
            if (event.type == EV_LED && event.code < LED_CNT)
                setLed(event.code, event.value != 0);
            break;
        }
    }
}

void EvdevEngine::readHotplug()
{
    for (int budget = hotplugPerTurn; budget > 0; --budget) {
        const std::optional<EvdevDeviceLayer::Hotplug> change = m_layer.nextHotplug();
        if (!change)
            return;
        if (change->change == EvdevDeviceLayer::Hotplug::Change::added) {
            add(change->info);
            continue;
        }
        const auto it = std::find_if(m_keyboards.cbegin(), m_keyboards.cend(),
            [&](const Keyboard &k) { return k.device->info().syspath == change->info.syspath; });
        if (it != m_keyboards.cend())
            remove(it->id);
    }
}

void EvdevEngine::deviceKey(Keyboard &keyboard, quint16 code, qint32 value)
{
    switch (value) {
    case 1:
        if (keyboard.down[code])
            return;
        keyboard.down.set(code);
        // A key already held on another keyboard is already down everywhere.
        if (m_holders[code]++ == 0)
            key(code, KeyEvent::Kind::down);
        return;
    case 2:
        if (keyboard.down[code])
            key(code, KeyEvent::Kind::repeat);
        return;
    case 0:
        if (!keyboard.down[code])
            return;
        keyboard.down.reset(code);
        if (--m_holders[code] == 0)
            key(code, KeyEvent::Kind::up);
        return;
    default:
        return;
    }
}

void EvdevEngine::key(quint16 code, KeyEvent::Kind kind)
{
    std::optional<KeyEvent> event;
    bool swallow = false;
    if (const auto mac = macKeyCodeFromEvdev(code)) {
        event = m_modifiers.track(*mac, kind);
        if (event) {
            const bool press = kind == KeyEvent::Kind::down;
            swallow = m_routing.route(*event, m_policy.swallowsAtGrab(*event));
            // The core will switch capture on this very press; the next key must not wait for the
            // new policy to come back from the GUI thread.
            if (press && !m_policy.recording && m_policy.isChord(*mac, event->flags))
                m_policy.capturing = !m_policy.capturing;
        }
    }
    // Passed keys are typed again at once; the observer comes second.
    if (!swallow && kind != KeyEvent::Kind::repeat)
        type(code, kind == KeyEvent::Kind::down);
    if (event && kind == KeyEvent::Kind::down)
        event->routed = swallow ? KeyEvent::Routed::swallowed : KeyEvent::Routed::passed;
    if (event && m_observer)
        m_observer(*event);
}

void EvdevEngine::type(quint16 code, bool down)
{
    // Repeats are not typed: the kernel repeats a key held on the virtual keyboard by itself.
    if (m_broken || m_typedDown[code] == down)
        return;
    if (!m_virtual->write(EV_KEY, code, down ? 1 : 0) || !m_virtual->write(EV_SYN, SYN_REPORT, 0)) {
        m_broken = true;
        return;
    }
    m_typedDown[code] = down;
}

void EvdevEngine::forward(const input_event &event)
{
    if (m_broken)
        return;
    if (event.type == EV_SYN) {
        if (event.code == SYN_REPORT && std::exchange(m_forwardPending, false)
            && !m_virtual->write(EV_SYN, SYN_REPORT, 0))
            m_broken = true;
        return;
    }
    const bool known = event.type == EV_REL ? event.code < REL_CNT && m_virtualCaps.rel[event.code]
                                            : event.code < ABS_CNT && m_virtualCaps.abs[event.code];
    if (!known)
        return;
    if (!m_virtual->write(event.type, event.code, event.value)) {
        m_broken = true;
        return;
    }
    m_forwardPending = true;
}

void EvdevEngine::learnLeds(const EvdevKeyboardDevice &device)
{
    // Until the compositor tells the virtual keyboard, the first keyboard's lights are the state.
    for (quint16 code = 0; code < LED_CNT; ++code) {
        if (m_ledsKnown[code] || !device.hasLed(code))
            continue;
        m_ledsKnown.set(code);
        m_leds[code] = device.led(code);
        if (code == LED_CAPSL)
            m_modifiers.setCapsLock(m_leds[code]);
    }
}

void EvdevEngine::setLed(quint16 code, bool on)
{
    m_ledsKnown.set(code);
    m_leds[code] = on;
    // The compositor's word on caps lock beats our count of caps lock presses.
    if (code == LED_CAPSL)
        m_modifiers.setCapsLock(on);
    for (Keyboard &keyboard : m_keyboards) {
        if (keyboard.grabbed && keyboard.device->hasLed(code))
            keyboard.device->setLed(code, on);
    }
}

} // namespace tovrin
