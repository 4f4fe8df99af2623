/*
 * Turns SDL button numbers, axis numbers and raw axis values into the console's buttons, stick
 * sides and stick positions. The lookups return nullopt for what they don't map, so an axis can be
 * tried as a stick and as a trigger. Only TriggerLatch keeps state between calls.
 */
#include "GamepadMapping.h"

#include <SDL.h>

#include <algorithm>
#include <cmath>

namespace tovrin {

std::optional<PadButton> buttonAt(int sdlButton)
{
    switch (sdlButton) {
    case SDL_CONTROLLER_BUTTON_A:
        return PadButton::b;
    case SDL_CONTROLLER_BUTTON_B:
        return PadButton::a;
    case SDL_CONTROLLER_BUTTON_X:
        return PadButton::y;
    case SDL_CONTROLLER_BUTTON_Y:
        return PadButton::x;
    case SDL_CONTROLLER_BUTTON_BACK:
        return PadButton::minus;
    case SDL_CONTROLLER_BUTTON_GUIDE:
        return PadButton::home;
    case SDL_CONTROLLER_BUTTON_START:
        return PadButton::plus;
    case SDL_CONTROLLER_BUTTON_LEFTSTICK:
        return PadButton::lstick;
    case SDL_CONTROLLER_BUTTON_RIGHTSTICK:
        return PadButton::rstick;
    case SDL_CONTROLLER_BUTTON_LEFTSHOULDER:
        return PadButton::l;
    case SDL_CONTROLLER_BUTTON_RIGHTSHOULDER:
        return PadButton::r;
    case SDL_CONTROLLER_BUTTON_DPAD_UP:
        return PadButton::dup;
    case SDL_CONTROLLER_BUTTON_DPAD_DOWN:
        return PadButton::ddown;
    case SDL_CONTROLLER_BUTTON_DPAD_LEFT:
        return PadButton::dleft;
    case SDL_CONTROLLER_BUTTON_DPAD_RIGHT:
        return PadButton::dright;
    case SDL_CONTROLLER_BUTTON_MISC1:
        return PadButton::capture;
    default:
        return std::nullopt;
    }
}

std::optional<StickSide> stickOf(int sdlAxis)
{
    switch (sdlAxis) {
    case SDL_CONTROLLER_AXIS_LEFTX:
    case SDL_CONTROLLER_AXIS_LEFTY:
        return StickSide::left;
    case SDL_CONTROLLER_AXIS_RIGHTX:
    case SDL_CONTROLLER_AXIS_RIGHTY:
        return StickSide::right;
    default:
        return std::nullopt;
    }
}

std::optional<PadButton> triggerOf(int sdlAxis)
{
    switch (sdlAxis) {
    case SDL_CONTROLLER_AXIS_TRIGGERLEFT:
        return PadButton::zl;
    case SDL_CONTROLLER_AXIS_TRIGGERRIGHT:
        return PadButton::zr;
    default:
        return std::nullopt;
    }
}

std::optional<bool> TriggerLatch::update(qint16 value)
{
    const double travel = double(value) / SDL_JOYSTICK_AXIS_MAX;
    // The threshold depends on the current state: 16384 (just over 0.5) presses, 14000 (about
    // 0.43) then keeps it down, and 13106 (just under 0.4) releases.
    const bool down = m_down ? !(travel < releaseBelow) : travel > pressAbove;
    if (down == m_down)
        return std::nullopt;
    m_down = down;
    return down;
}

namespace {

// -32768 and 32767 are both full tilt.
double unit(qint16 value)
{
    return value < 0 ? value / 32768.0 : value / 32767.0;
}

} // namespace

StickPoint stickPoint(qint16 x, qint16 y)
{
    const double ux = unit(x);
    const double uy = -unit(y);
    const double length = std::hypot(ux, uy);
    // Also catches a length of zero, which the division below could not take.
    if (length <= deadZone)
        return {};
    // A tilt of 0.54 becomes (0.54 - 0.08) / 0.92 = 0.5. A full diagonal has length 1.41, is
    // capped at 1, and yields about 0.71 on each axis.
    const double scale = (std::min(length, 1.0) - deadZone) / (1 - deadZone) / length;
    return {ux * scale, uy * scale};
}

} // namespace tovrin
