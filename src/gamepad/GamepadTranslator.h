#pragma once

#include "GamepadEvent.h"
#include "GamepadMapping.h"

#include <QString>
#include <QStringList>

#include <array>
#include <vector>

union SDL_Event;

namespace tovrin {

// What SDL tells of a controller as it is opened.
struct OpenedController
{
    // SDL's instance id, never reused while the process runs.
    qint32 id = 0;
    QString name;
    // Every axis by SDL_GameControllerAxis: the sticks (y grows downward), then the triggers (0
    // at rest to 32767).
    std::array<qint16, 6> axes {};
};

// SDL's game controller events as the console's: buttons by position, triggers as buttons with
// hysteresis, sticks through the radial dead zone, each stick at most once per read of SDL's
// queue. Reads only the events it is given: no thread, clock or SDL call of its own, so that
// tables of events show what it makes of them.
class GamepadTranslator
{
public:
    // A controller was opened: it comes, with whatever its triggers already press, and its sticks
    // where they rest (at the end of this read).
    void attach(const OpenedController &controller);
    // One event off SDL's queue. Those of controllers not attached here are ignored; a removed
    // controller goes, and with it the stick moves it made in this read.
    void translate(const SDL_Event &event);
    // The controllers seen that cannot be opened, by name; told once per change.
    void setUnreadable(const QStringList &names);
    // Ends one read of SDL's queue: what happened since the last take(), in order, each stick
    // that moved once with where it ended.
    std::vector<GamepadEvent> take();

    bool has(qint32 id) const;

private:
    struct Controller
    {
        qint32 id = 0;
        std::array<qint16, 4> axes {};
        std::array<bool, 2> stickMoved {};
        std::array<StickPoint, 2> told {};
        std::array<TriggerLatch, 2> triggers {};
    };

    Controller *find(qint32 id);
    void moveAxis(Controller &controller, int axis, qint16 value);
    void flushSticks();

    std::vector<Controller> m_controllers;
    std::vector<GamepadEvent> m_events;
    QStringList m_unreadable;
};

} // namespace tovrin
