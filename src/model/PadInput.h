#pragma once

#include "InputSource.h"
#include "PadButton.h"
#include "StickPoint.h"
#include "StickSide.h"

namespace tovrin {

// What a source of input does to the merged controller: PadState on its own thread, PadFront
// from another one.
class PadInput
{
public:
    virtual void press(PadButton button, const InputSource &source) = 0;
    virtual void release(PadButton button, const InputSource &source) = 0;
    virtual void setStick(StickSide side, StickPoint point, const InputSource &source) = 0;
    virtual void releaseAll(const InputSource &source) = 0;
    // The button as a series of presses, rate a second (PadTurbo's bounds), until releaseTurbo.
    virtual void pressTurbo(PadButton button, const InputSource &source, int rate) = 0;
    virtual void releaseTurbo(PadButton button, const InputSource &source) = 0;
    // A macro's trigger (a key, a gamepad button) went down or up; the macro player decides.
    virtual void triggerMacro(int id, bool down) = 0;

protected:
    PadInput() = default;
    ~PadInput() = default;
    PadInput(const PadInput &) = delete;
    PadInput &operator=(const PadInput &) = delete;
};

} // namespace tovrin
