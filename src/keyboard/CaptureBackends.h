#pragma once

#include "CaptureBackend.h"

#include <memory>

namespace tovrin {

// Where KeyboardCapture gets its backends: the platform's, or fakes in tests.
class CaptureBackends
{
public:
    virtual ~CaptureBackends() = default;

    // The permission query: may a system-wide backend start now? Cheap; polled once a second.
    virtual bool systemWideUsable() = 0;
    // A new system-wide backend, not yet started; null when this build has none for the session.
    virtual std::unique_ptr<CaptureBackend> createSystemWide() = 0;
    // The backend of our own windows' key events; null without a GUI application.
    virtual std::unique_ptr<CaptureBackend> createFocusOnly() = 0;
};

} // namespace tovrin
