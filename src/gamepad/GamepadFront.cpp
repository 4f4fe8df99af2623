#include "GamepadFront.h"

#include "model/CrossThread.h"

#include <functional>

namespace tovrin {

GamepadFront::GamepadFront(GamepadService &service, QObject *parent) : InputServiceFront(service, parent)
{
    onThreadOfAndWait(&service, [this, &service] {
        m_names = service.names();
        m_unreadable = service.unreadable();
        m_reading = service.reading();
        keep(mirror(&service, &GamepadService::controllersChanged, std::mem_fn(&GamepadService::names), this,
            storeIn(this, &m_names, &GamepadFront::controllersChanged)));
        keep(mirror(&service, &GamepadService::unreadableChanged, std::mem_fn(&GamepadService::unreadable), this,
            storeIn(this, &m_unreadable, &GamepadFront::unreadableChanged)));
        keep(mirror(&service, &GamepadService::readingChanged, std::mem_fn(&GamepadService::reading), this,
            storeIn(this, &m_reading, &GamepadFront::readingChanged)));
    });
}

void GamepadFront::setEnabled(bool enabled)
{
    onSource<GamepadService>([enabled](GamepadService &service) { service.setEnabled(enabled); });
}

} // namespace tovrin
