#pragma once

#include "InputSource.h"
#include "PadButton.h"

namespace tovrin {

// What turns a turbo hold into a series of presses: press and release lines at the hold's rate,
// under the holder's turbo twin (InputSource::turbo()), until it is let go. The pad hands turbo
// holds to it; without one they are plain holds.
class PadTurbo
{
public:
    // The presses a second a turbo hold may ask for.
    static constexpr int minRate = 5;
    static constexpr int maxRate = 30;

    virtual void hold(PadButton button, const InputSource &source, int rate) = 0;
    // The series ends, the button released, at once.
    virtual void letGo(PadButton button, const InputSource &source) = 0;
    virtual void letGoAll(const InputSource &source) = 0;

protected:
    PadTurbo() = default;
    ~PadTurbo() = default;
    PadTurbo(const PadTurbo &) = delete;
    PadTurbo &operator=(const PadTurbo &) = delete;
};

} // namespace tovrin
