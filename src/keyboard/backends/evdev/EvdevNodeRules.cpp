#include "EvdevNodeRules.h"

namespace tovrin {

namespace {

bool property(const EvdevUdevProperties &properties, const char *key)
{
    return properties.value(key) == "1";
}

bool anyKey(const EvdevCapabilities &caps, unsigned from, unsigned to)
{
    for (unsigned code = from; code <= to; ++code) {
        if (caps.keys[code])
            return true;
    }
    return false;
}

} // namespace

bool evdevIsPointer(const EvdevCapabilities &caps)
{
    // As udev's input_id decides ID_INPUT_MOUSE, _TOUCHPAD, _TABLET, _TOUCHSCREEN, _JOYSTICK and
    // _POINTINGSTICK: absolute or multitouch coordinates, relative x and y with a mouse button,
    // the pointing-stick property, joystick axes or buttons.
    const bool absCoordinates = caps.types[EV_ABS] && caps.abs[ABS_X] && caps.abs[ABS_Y];
    const bool mtCoordinates = caps.types[EV_ABS] && caps.abs[ABS_MT_POSITION_X] && caps.abs[ABS_MT_POSITION_Y];
    const bool relCoordinates = caps.types[EV_REL] && caps.rel[REL_X] && caps.rel[REL_Y];
    const bool mouseButton = caps.keys[BTN_LEFT] || caps.keys[BTN_RIGHT] || caps.keys[BTN_MIDDLE];
    if (absCoordinates || mtCoordinates || (relCoordinates && mouseButton) || caps.props[INPUT_PROP_POINTING_STICK])
        return true;
    bool joystickAxes = false;
    for (unsigned axis = ABS_RX; axis < ABS_PRESSURE && caps.types[EV_ABS]; ++axis)
        joystickAxes = joystickAxes || caps.abs[axis];
    // A mouse with very many buttons runs into the joystick range: udev skips those, so do we.
    const bool joystickButtons = !caps.keys[BTN_JOYSTICK - 1]
        && (anyKey(caps, BTN_JOYSTICK, BTN_DIGI - 1) || anyKey(caps, BTN_TRIGGER_HAPPY1, BTN_TRIGGER_HAPPY40)
            || anyKey(caps, BTN_DPAD_UP, BTN_DPAD_RIGHT));
    return joystickAxes || joystickButtons;
}

EvdevNodeVerdict evdevNodeVerdict(
    QByteArrayView syspath, const EvdevUdevProperties &properties, const EvdevCapabilities &caps)
{
    const qsizetype slash = syspath.lastIndexOf('/');
    if (!syspath.sliced(slash + 1).startsWith("event") || !property(properties, "ID_INPUT_KEYBOARD")
        || !caps.types[EV_KEY])
        return EvdevNodeVerdict::notKeyboard;
    for (const char *pointer : {"ID_INPUT_MOUSE", "ID_INPUT_TOUCHPAD", "ID_INPUT_TABLET", "ID_INPUT_TOUCHSCREEN",
             "ID_INPUT_JOYSTICK", "ID_INPUT_POINTINGSTICK"}) {
        if (property(properties, pointer))
            return EvdevNodeVerdict::pointer;
    }
    if (evdevIsPointer(caps))
        return EvdevNodeVerdict::pointer;
    if (syspath.startsWith("/sys/devices/virtual/input/"))
        return EvdevNodeVerdict::virtualInput;
    return EvdevNodeVerdict::keyboard;
}

std::bitset<KEY_CNT> evdevVirtualKeys()
{
    std::bitset<KEY_CNT> keys;
    for (unsigned code = KEY_ESC; code < BTN_MISC; ++code)
        keys.set(code);
    for (unsigned code = KEY_OK; code < BTN_DPAD_UP; ++code)
        keys.set(code);
    for (unsigned code = KEY_ALS_TOGGLE; code < BTN_TRIGGER_HAPPY; ++code)
        keys.set(code);
    return keys;
}

EvdevCapabilities evdevVirtualCapabilities()
{
    EvdevCapabilities caps;
    for (unsigned type : {EV_SYN, EV_KEY, EV_REL, EV_ABS, EV_LED, EV_REP})
        caps.types.set(type);
    caps.keys = evdevVirtualKeys();
    for (unsigned code : {REL_HWHEEL, REL_DIAL, REL_WHEEL, REL_MISC, REL_WHEEL_HI_RES, REL_HWHEEL_HI_RES})
        caps.rel.set(code);
    caps.abs.set(ABS_VOLUME);
    return caps;
}

} // namespace tovrin
