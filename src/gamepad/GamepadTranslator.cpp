#include "GamepadTranslator.h"

#include <SDL.h>

#include <algorithm>

namespace tovrin {

void GamepadTranslator::attach(const OpenedController &opened)
{
    if (has(opened.id))
        return;
    m_events.push_back(GamepadEvent::attached(opened.id, opened.name));
    Controller controller;
    controller.id = opened.id;
    std::copy_n(opened.axes.begin(), controller.axes.size(), controller.axes.begin());
    controller.stickMoved = {true, true};
    // The triggers' resting values count as their first update.
    for (const SDL_GameControllerAxis axis : {SDL_CONTROLLER_AXIS_TRIGGERLEFT, SDL_CONTROLLER_AXIS_TRIGGERRIGHT}) {
        if (controller.triggers[axis - SDL_CONTROLLER_AXIS_TRIGGERLEFT].update(opened.axes[axis]))
            m_events.push_back(GamepadEvent::pressed(opened.id, *triggerOf(axis), true));
    }
    m_controllers.push_back(controller);
}

void GamepadTranslator::translate(const SDL_Event &event)
{
    switch (event.type) {
    case SDL_CONTROLLERDEVICEREMOVED: {
        const qint32 id = event.cdevice.which;
        const auto it = std::find_if(m_controllers.begin(), m_controllers.end(),
            [&](const Controller &controller) { return controller.id == id; });
        if (it == m_controllers.end())
            return;
        m_controllers.erase(it);
        flushSticks();
        m_events.push_back(GamepadEvent::detached(id));
        return;
    }
    case SDL_CONTROLLERBUTTONDOWN:
    case SDL_CONTROLLERBUTTONUP: {
        const std::optional<PadButton> button = buttonAt(event.cbutton.button);
        if (!button || !has(event.cbutton.which))
            return;
        // Stick moves read before the button go before it.
        flushSticks();
        m_events.push_back(GamepadEvent::pressed(event.cbutton.which, *button, event.type == SDL_CONTROLLERBUTTONDOWN));
        return;
    }
    case SDL_CONTROLLERAXISMOTION:
        if (Controller *controller = find(event.caxis.which))
            moveAxis(*controller, event.caxis.axis, event.caxis.value);
        return;
    default:
        return;
    }
}

void GamepadTranslator::moveAxis(Controller &controller, int axis, qint16 value)
{
    if (const std::optional<StickSide> side = stickOf(axis)) {
        controller.axes[std::size_t(axis)] = value;
        controller.stickMoved[std::size_t(*side)] = true;
    } else if (const std::optional<PadButton> button = triggerOf(axis)) {
        if (const std::optional<bool> down
            = controller.triggers[axis - SDL_CONTROLLER_AXIS_TRIGGERLEFT].update(value)) {
            flushSticks();
            m_events.push_back(GamepadEvent::pressed(controller.id, *button, *down));
        }
    }
}

void GamepadTranslator::setUnreadable(const QStringList &names)
{
    if (names == m_unreadable)
        return;
    m_unreadable = names;
    m_events.push_back(GamepadEvent::cannotOpen(names));
}

std::vector<GamepadEvent> GamepadTranslator::take()
{
    flushSticks();
    return std::exchange(m_events, {});
}

bool GamepadTranslator::has(qint32 id) const
{
    return std::any_of(
        m_controllers.begin(), m_controllers.end(), [&](const Controller &controller) { return controller.id == id; });
}

GamepadTranslator::Controller *GamepadTranslator::find(qint32 id)
{
    const auto it = std::find_if(
        m_controllers.begin(), m_controllers.end(), [&](const Controller &controller) { return controller.id == id; });
    return it == m_controllers.end() ? nullptr : &*it;
}

void GamepadTranslator::flushSticks()
{
    for (Controller &controller : m_controllers) {
        for (const StickSide side : allStickSides) {
            const auto s = std::size_t(side);
            if (!controller.stickMoved[s])
                continue;
            controller.stickMoved[s] = false;
            const StickPoint point = stickPoint(controller.axes[2 * s], controller.axes[2 * s + 1]);
            if (point == controller.told[s])
                continue;
            controller.told[s] = point;
            m_events.push_back(GamepadEvent::moved(controller.id, side, point));
        }
    }
}

} // namespace tovrin
