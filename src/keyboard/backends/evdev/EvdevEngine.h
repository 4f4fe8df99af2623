#pragma once

#include "EvdevDeviceLayer.h"
#include "keyboard/CapturePolicy.h"
#include "keyboard/KeyEvent.h"
#include "keyboard/ModifierTracker.h"
#include "keyboard/PressRouting.h"

#include <array>
#include <bitset>
#include <functional>
#include <memory>
#include <vector>

namespace tovrin {

// Everything the evdev + uinput backend does with devices, on whatever thread calls it, without
// threads or clocks of its own: it grabs keyboards once no key is down on them, counts each key
// across keyboards, swallows or types again on the virtual keyboard what the policy and the press
// routing say, forwards the lights the compositor sets on the virtual keyboard to the real ones,
// resyncs after SYN_DROPPED and lets go of what an unplugged keyboard held. Every key event it
// sees (with modifier flags, as macOS key codes) goes to the observer, for the capture core.
//
// Keys without a macOS code are typed on unchanged and never observed; a grabbed keyboard's wheel
// and volume events are typed on unchanged too.
class EvdevEngine
{
public:
    using Observer = std::function<void(const KeyEvent &)>;

    // What the device loop waits on: a keyboard (id >= 0), hotplug or the virtual keyboard.
    static constexpr int hotplugWatch = -1;
    static constexpr int virtualWatch = -2;
    struct Watch
    {
        int fd = -1;
        int id = 0;
    };

    // Events read from one device per service() call; the rest wait for the next turn.
    static constexpr int eventsPerTurn = 256;

    // layer outlives the engine.
    EvdevEngine(EvdevDeviceLayer &layer, Observer observer);
    // Lets go of everything (close()).
    ~EvdevEngine();

    EvdevEngine(const EvdevEngine &) = delete;
    EvdevEngine &operator=(const EvdevEngine &) = delete;

    // Creates the virtual keyboard and opens the keyboards present, grabbing those with no key
    // down. False when there is no virtual keyboard or no keyboard could be taken.
    bool open() { return openVirtual() && takeKeyboards(); }
    // The first half of open(): the virtual keyboard (once) and hotplug. Keyboards are left alone
    // until takeKeyboards(), so that the compositor can open the virtual keyboard first.
    bool openVirtual();
    // The second half: opens the keyboards present that are not open yet; from now on hotplugged
    // keyboards are taken too. False while none is taken. Called again, it retries those another
    // program held.
    bool takeKeyboards();
    // Keys we typed down come up on the virtual keyboard, then every keyboard is let go. Also when
    // broken, so that the keyboards reach the compositor directly again.
    void close();

    // The capture's latest policy. The chord also flips the copy's capturing at once, as the core
    // will when it sees the same press, so that the next key already follows it.
    void setPolicy(const CapturePolicy &policy) { m_policy = policy; }
    const CapturePolicy &policy() const { return m_policy; }

    std::vector<Watch> watches() const;
    // Reads what one watch has (bounded by eventsPerTurn per keyboard). A watch no longer there
    // is ignored.
    void service(int id);
    // Every watch once; for callers without poll().
    void serviceAll();

    // The virtual keyboard is gone: nothing can be typed any more, capture must stop.
    bool broken() const { return m_broken; }
    // udev announced the virtual keyboard (hotplug saw it added): the compositor is opening it.
    bool virtualAnnounced() const { return m_virtualAnnounced; }
    // No keyboard is taken, and at least one refused our grab: another program (a key remapper)
    // holds them.
    bool heldElsewhere() const { return m_keyboards.empty() && m_refusedGrabs > 0; }

    // State, for diagnostics and tests.
    int keyboardCount() const { return int(m_keyboards.size()); }
    int grabbedCount() const;
    bool isGrabbed(const QByteArray &syspath) const;
    // How many keyboards hold the key (evdev code) down now.
    int holders(quint16 code) const { return code < KEY_CNT ? m_holders[code] : 0; }
    // Whether we typed the key down on the virtual keyboard and not yet up.
    bool typedDown(quint16 code) const { return code < KEY_CNT && m_typedDown[code]; }
    const EvdevVirtualKeyboard *virtualKeyboard() const { return m_virtual.get(); }

private:
    struct Keyboard
    {
        int id = 0;
        std::unique_ptr<EvdevKeyboardDevice> device;
        // What this keyboard holds as far as we counted.
        EvdevKeyBits down;
        // Until then its events reach the compositor directly and we ignore them.
        bool grabbed = false;
    };

    bool add(const EvdevDeviceInfo &info);
    void remove(int id);
    Keyboard *find(int id);
    bool tryGrab(Keyboard &keyboard);
    void readKeyboard(int id);
    void resync(Keyboard &keyboard);
    void readVirtual();
    void readHotplug();
    void deviceKey(Keyboard &keyboard, quint16 code, qint32 value);
    void key(quint16 code, KeyEvent::Kind kind);
    void type(quint16 code, bool down);
    void forward(const input_event &event);
    void learnLeds(const EvdevKeyboardDevice &device);
    void setLed(quint16 code, bool on);

    EvdevDeviceLayer &m_layer;
    Observer m_observer;
    std::unique_ptr<EvdevVirtualKeyboard> m_virtual;
    std::vector<Keyboard> m_keyboards;
    int m_nextId = 0;
    std::array<quint16, KEY_CNT> m_holders {};
    EvdevKeyBits m_typedDown;
    ModifierTracker m_modifiers;
    PressRouting m_routing;
    CapturePolicy m_policy;
    std::bitset<LED_CNT> m_leds;
    std::bitset<LED_CNT> m_ledsKnown;
    bool m_broken = false;
    bool m_virtualAnnounced = false;
    bool m_taking = false;
    // Keyboards whose grab was refused since the last takeKeyboards().
    int m_refusedGrabs = 0;
    // A forwarded wheel or volume event waits for its frame's SYN_REPORT.
    bool m_forwardPending = false;
    EvdevCapabilities m_virtualCaps = evdevVirtualCapabilities();
};

} // namespace tovrin
