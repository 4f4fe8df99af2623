#pragma once

#include "GamepadEvent.h"

#include <functional>
#include <vector>

namespace tovrin {

// Where the events of the controllers attached to the computer come from: SDL on a thread of its
// own (GamepadReader) in the application, batches a test hands over in tests.
class GamepadSource
{
public:
    // Called with each batch of events in the order they happened, on whatever thread the source
    // reads on.
    using Sink = std::function<void(std::vector<GamepadEvent> &&)>;

    virtual ~GamepadSource() = default;

    // Starts delivering batches to sink; false when it cannot (nothing is delivered then). A
    // source stops delivering before its destructor returns.
    virtual bool start(Sink sink) = 0;
};

} // namespace tovrin
