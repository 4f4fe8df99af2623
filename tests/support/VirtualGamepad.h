#pragma once

#include "OnlyVirtualGamepads.h"
#include "gamepad/GamepadFront.h"
#include "gamepad/GamepadService.h"

#include <SDL.h>

#include <QSignalSpy>
#include <QThread>
#include <QtGlobal>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>

namespace tovrin::test {

// SDL's virtual game controller standing in for a controller attached to the computer: every SDL
// button and axis, with the ids onlyVirtualGamepads() lets through. It is made and moved from the
// calling thread (SDL's joystick calls lock); having no device node to wake the controller thread,
// it queues an SDL event after each change, which does, as a real controller's report would.
class VirtualGamepad
{
public:
    // How a change is made. waited: the call returns once the controller thread has read it and
    // handed the service what it made of it (to be delivered by the service's event loop; a stick
    // move within the window of the last one may still wait on that thread, see StickCoalescer).
    // sent: the call returns at once, like a controller sending a report.
    enum class Delivery : quint8 { waited, sent };

    // Made on the thread of the service (or of its front), it waits for the service to read
    // controllers first; made elsewhere, they must be read already.
    template<typename Service> explicit VirtualGamepad(Service &service, const char *name = "Virtual pad")
    {
        if (!service.reading() && service.thread() == QThread::currentThread()) {
            QSignalSpy reading(&service, &Service::readingChanged);
            reading.wait(5000);
        }
        if (!service.reading()) {
            qWarning("VirtualGamepad: the service does not read controllers");
            return;
        }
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
        desc.userdata = this;
        desc.Update = &VirtualGamepad::updated;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        m_joystick = index >= 0 ? SDL_JoystickOpen(index) : nullptr;
        if (!m_joystick)
            return;
        m_id = SDL_JoystickInstanceID(m_joystick);
        // A virtual trigger's axis spans the whole range: at rest it is at the bottom.
        SDL_JoystickSetVirtualAxis(m_joystick, SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_JOYSTICK_AXIS_MIN);
        SDL_JoystickSetVirtualAxis(m_joystick, SDL_CONTROLLER_AXIS_TRIGGERRIGHT, SDL_JOYSTICK_AXIS_MIN);
        read();
    }
    ~VirtualGamepad() { unplug(); }
    VirtualGamepad(const VirtualGamepad &) = delete;
    VirtualGamepad &operator=(const VirtualGamepad &) = delete;

    bool attached() const { return m_joystick != nullptr; }
    qint32 id() const { return m_id; }

    void button(int sdlButton, bool down, Delivery delivery = Delivery::waited)
    {
        SDL_JoystickSetVirtualButton(m_joystick, sdlButton, down ? 1 : 0);
        deliver(delivery);
    }
    // A stick axis as SDL reports it (y grows downward).
    void axis(int sdlAxis, qint16 value, Delivery delivery = Delivery::waited)
    {
        SDL_JoystickSetVirtualAxis(m_joystick, sdlAxis, value);
        deliver(delivery);
    }
    void stick(int sdlAxisX, qint16 x, qint16 y, Delivery delivery = Delivery::waited)
    {
        SDL_JoystickSetVirtualAxis(m_joystick, sdlAxisX, x);
        SDL_JoystickSetVirtualAxis(m_joystick, sdlAxisX + 1, y);
        deliver(delivery);
    }
    // A trigger at travel in [0, 1]: a virtual trigger's axis spans the whole range.
    void trigger(int sdlAxis, double travel, Delivery delivery = Delivery::waited)
    {
        SDL_JoystickSetVirtualAxis(m_joystick, sdlAxis, qint16(std::lround(-32768 + travel * 65535)));
        deliver(delivery);
    }

    // Returns once the controller thread has read everything done to this controller so far and
    // handed over what it made of it. SDL updates a virtual controller at the start of each read
    // of its queue: the first update after now belongs to a read that sees every change so far,
    // and the one after that to a later read, which begins only once the first has handed over.
    void read()
    {
        for (int turn = 0; turn < 2 && m_joystick; ++turn) {
            std::unique_lock lock(m_mutex);
            const quint64 seen = m_updates;
            lock.unlock();
            wake();
            lock.lock();
            if (!m_updated.wait_for(lock, std::chrono::seconds(5), [&] { return m_updates > seen; })) {
                qWarning("VirtualGamepad: the controller thread does not read controller %d", int(m_id));
                return;
            }
        }
    }

    // SDL lets go of the controller's buttons, centres it and says it is gone; what the service
    // makes of that arrives through the controller thread and the event loop.
    void unplug()
    {
        if (!m_joystick)
            return;
        SDL_JoystickClose(m_joystick);
        for (int index = 0; index < SDL_NumJoysticks(); ++index) {
            if (SDL_JoystickGetDeviceInstanceID(index) == m_id)
                SDL_JoystickDetachVirtual(index);
        }
        m_joystick = nullptr;
    }

private:
    // Called by SDL on the controller thread as it reads this controller.
    static void SDLCALL updated(void *self)
    {
        auto *controller = static_cast<VirtualGamepad *>(self);
        {
            const std::lock_guard lock(controller->m_mutex);
            ++controller->m_updates;
        }
        controller->m_updated.notify_all();
    }

    // Any SDL event queued from another thread wakes the controller thread to read SDL.
    static void wake()
    {
        SDL_Event nudge;
        SDL_zero(nudge);
        nudge.type = SDL_USEREVENT;
        SDL_PushEvent(&nudge);
    }

    void deliver(Delivery delivery)
    {
        if (!m_joystick)
            return;
        if (delivery == Delivery::waited)
            read();
        else
            wake();
    }

    SDL_Joystick *m_joystick = nullptr;
    qint32 m_id = -1;
    std::mutex m_mutex;
    std::condition_variable m_updated;
    quint64 m_updates = 0;
};

} // namespace tovrin::test
