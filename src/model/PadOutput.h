#pragma once

#include <QByteArrayView>

#include <functional>

namespace tovrin {

// Where the merged controller's command lines go: the console session.
class PadOutput
{
public:
    virtual ~PadOutput() = default;

    // Called each time a new connection to the console becomes ready.
    std::function<void()> onReady;

    // Carries one command line, without terminator, to the console in order; drops it silently
    // while there is no live connection. Never calls back into the caller.
    virtual void send(QByteArrayView line) = 0;

protected:
    PadOutput() = default;
    PadOutput(const PadOutput &) = delete;
    PadOutput &operator=(const PadOutput &) = delete;
};

} // namespace tovrin
