/*
 * Keeps copies of the controller service's state for another thread to read, and sends changes the
 * other way. The constructor fills the copies and ties each to a change signal; the setters leave
 * them alone, so a new value shows only once the service reports it.
 */
#include "GamepadFront.h"

#include "model/CrossThread.h"

#include <functional>

namespace tovrin {

GamepadFront::GamepadFront(GamepadService &service, QObject *parent) : InputServiceFront(service, parent)
{
    // The caller waits while the values are read and their signals hooked up on the service's
    // thread, so no change slips in between.
    onThreadOfAndWait(&service, [this, &service] {
        m_names = service.names();
        m_unreadable = service.unreadable();
        m_reading = service.reading();
        m_turbo = {service.turboButton(), service.turboRate()};
        keep(mirror(
            &service, &GamepadService::turboChanged,
            [](const GamepadService &s) {
                return std::pair {s.turboButton(), s.turboRate()};
            },
            this,
            [this](const std::pair<int, int> &turbo) {
                // One signal covers both halves: going from {3, 10} to {3, 15} emits only
                // turboRateChanged.
                const std::pair<int, int> before = std::exchange(m_turbo, turbo);
                if (turbo.first != before.first)
                    Q_EMIT turboButtonChanged();
                if (turbo.second != before.second)
                    Q_EMIT turboRateChanged();
            }));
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

void GamepadFront::setTurboButton(int button)
{
    // The rate is read on the service, since the copy here may lag behind one just set.
    onSource<GamepadService>([button](GamepadService &service) { service.setTurbo(button, service.turboRate()); });
}

void GamepadFront::setTurboRate(int rate)
{
    onSource<GamepadService>([rate](GamepadService &service) { service.setTurbo(service.turboButton(), rate); });
}

QStringList GamepadFront::buttonLabels()
{
    // Index 0 stands for -1, so a button's index is its place in allPadButtons plus one.
    QStringList labels {tr("不连发")};
    for (PadButton button : allPadButtons)
        labels.append(label(button));
    return labels;
}

} // namespace tovrin
