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

protected:
    PadInput() = default;
    ~PadInput() = default;
    PadInput(const PadInput &) = delete;
    PadInput &operator=(const PadInput &) = delete;
};

} // namespace tovrin
