#pragma once

#include "OnlyVirtualGamepads.h"
#include "gamepad/GamepadService.h"

#include <SDL.h>

#include <QtGlobal>

#include <cmath>

namespace tovrin::test {

// SDL's virtual game controller standing in for a pad attached to the computer: every SDL button
// and axis, made and moved on the service's controller thread, with the ids onlyVirtualGamepads()
// lets through.
class VirtualGamepad
{
public:
    explicit VirtualGamepad(GamepadService &service, const char *name = "Virtual pad") : m_service(service)
    {
        service.callOnPadThread([&] {
            SDL_VirtualJoystickDesc desc;
            SDL_zero(desc);
            desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
            desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
            desc.naxes = SDL_CONTROLLER_AXIS_MAX;
            desc.nbuttons = SDL_CONTROLLER_BUTTON_MAX;
            desc.axis_mask = (1u << SDL_CONTROLLER_AXIS_MAX) - 1;
            desc.button_mask = (1u << SDL_CONTROLLER_BUTTON_MAX) - 1;
            desc.vendor_id = virtualGamepadVendor;
            desc.product_id = virtualGamepadProduct;
            desc.name = name;
            const int index = SDL_JoystickAttachVirtualEx(&desc);
            m_joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
            if (!m_joystick)
                return;
            m_id = SDL_JoystickInstanceID(m_joystick);
            // A virtual trigger's axis spans the whole range: at rest it is at the bottom.
            SDL_JoystickSetVirtualAxis(m_joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_JOYSTICK_AXIS_MIN);
            SDL_JoystickSetVirtualAxis(m_joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_JOYSTICK_AXIS_MIN);
        });
    }
    ~VirtualGamepad() { unplug(); }
    VirtualGamepad(const VirtualGamepad &) = delete;
    VirtualGamepad &operator=(const VirtualGamepad &) = delete;

    bool attached() const { return m_joystick != nullptr; }
    qint32 id() const { return m_id; }

    void button(int sdlButton, bool down)
    {
        m_service.callOnPadThread([&] { SDL_JoystickSetVirtualButton(m_joystick, sdlButton, down ? 1 : 0); });
    }
    // A stick axis as SDL reports it (y grows downward).
    void axis(int sdlAxis, qint16 value)
    {
        m_service.callOnPadThread([&] { SDL_JoystickSetVirtualAxis(m_joystick, sdlAxis, value); });
    }
    void stick(int sdlAxisX, qint16 x, qint16 y)
    {
        m_service.callOnPadThread([&] {
            SDL_JoystickSetVirtualAxis(m_joystick, sdlAxisX, x);
            SDL_JoystickSetVirtualAxis(m_joystick, sdlAxisX + 1, y);
        });
    }
    // A trigger at travel in [0, 1]: a virtual trigger's axis spans the whole range.
    void trigger(int sdlAxis, double travel)
    {
        const auto raw = qint16(std::lround(-32768 + travel * 65535));
        m_service.callOnPadThread([&] { SDL_JoystickSetVirtualAxis(m_joystick, sdlAxis, raw); });
    }

    void unplug()
    {
        if (!m_joystick)
            return;
        m_service.callOnPadThread([&] {
            SDL_JoystickClose(m_joystick);
            for (int index = 0; index < SDL_NumJoysticks(); ++index) {
                if (SDL_JoystickGetDeviceInstanceID(index) == m_id)
                    SDL_JoystickDetachVirtual(index);
            }
        });
        m_joystick = nullptr;
    }

private:
    GamepadService &m_service;
    SDL_Joystick *m_joystick = nullptr;
    qint32 m_id = -1;
};

} // namespace tovrin::test
