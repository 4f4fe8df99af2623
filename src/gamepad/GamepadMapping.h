#pragma once

#include "model/PadButton.h"
#include "model/StickPoint.h"
#include "model/StickSide.h"

#include <QtGlobal>

#include <optional>

namespace tovrin {

// The console's button at the position of an SDL game controller button. SDL names its face
// buttons by position as on an Xbox controller (A at the bottom); the console's own pads put B
// there, A on the right, Y on the left and X on top. Buttons the console lacks (paddles, touchpad)
// have none.
std::optional<PadButton> buttonAt(int sdlButton);

// The stick an SDL axis belongs to; none for the triggers.
std::optional<StickSide> stickOf(int sdlAxis);
// The button an analogue trigger axis presses; none for the sticks.
std::optional<PadButton> triggerOf(int sdlAxis);

// An analogue trigger as a button: pressed above half travel, released below 40 %, so a trigger
// resting near the threshold does not chatter.
class TriggerLatch
{
public:
    static constexpr double pressAbove = 0.5;
    static constexpr double releaseBelow = 0.4;

    // Takes SDL's trigger value (0 at rest to 32767); returns the new state when it changed.
    std::optional<bool> update(qint16 value);
    bool down() const { return m_down; }

private:
    bool m_down = false;
};

// Radial dead zone, as a fraction of full tilt.
inline constexpr double deadZone = 0.08;

// SDL's stick axes (y grows downward) as a stick position (y grows upward): inside the dead zone
// centred, outside rescaled so its edge is 0 and full tilt 1, never longer than 1.
StickPoint stickPoint(qint16 x, qint16 y);

} // namespace tovrin
