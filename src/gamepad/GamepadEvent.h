#pragma once

#include "model/PadButton.h"
#include "model/StickPoint.h"
#include "model/StickSide.h"

#include <QString>
#include <QStringList>

#include <chrono>

namespace tovrin {

// One thing a controller attached to the computer did, already in the console's terms.
struct GamepadEvent
{
    enum class Type : quint8 { added, removed, button, stick, unreadable, reading };

    Type type = Type::added;
    // The controller's instance id.
    qint32 id = 0;
    // added: the controller's name.
    QString name;
    PadButton button = PadButton::a;
    bool down = false;
    StickSide side = StickSide::left;
    StickPoint point;
    // unreadable: every controller seen that cannot be opened, by name.
    QStringList unreadable;
    // When the controller thread read it: a stick move read before the pad was reset does not
    // count after it, however long it waited on its way.
    std::chrono::steady_clock::time_point readAt;

    static GamepadEvent attached(qint32 id, const QString &name)
    {
        GamepadEvent event;
        event.id = id;
        event.name = name;
        return event;
    }
    static GamepadEvent detached(qint32 id)
    {
        GamepadEvent event;
        event.type = Type::removed;
        event.id = id;
        return event;
    }
    static GamepadEvent pressed(qint32 id, PadButton button, bool down)
    {
        GamepadEvent event;
        event.type = Type::button;
        event.id = id;
        event.button = button;
        event.down = down;
        return event;
    }
    static GamepadEvent moved(qint32 id, StickSide side, StickPoint point)
    {
        GamepadEvent event;
        event.type = Type::stick;
        event.id = id;
        event.side = side;
        event.point = point;
        return event;
    }
    static GamepadEvent cannotOpen(const QStringList &names)
    {
        GamepadEvent event;
        event.type = Type::unreadable;
        event.unreadable = names;
        return event;
    }
    // The controllers are read from now on.
    static GamepadEvent started()
    {
        GamepadEvent event;
        event.type = Type::reading;
        return event;
    }

    friend bool operator==(const GamepadEvent &, const GamepadEvent &) = default;
};

} // namespace tovrin
