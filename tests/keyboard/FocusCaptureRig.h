#pragma once

// Capture with only the focus-only backend, writing console lines to a RecordingOutput: shared by
// the focus-only tests on the offscreen and the xcb platform.

#include "RecordingOutput.h"
#include "keyboard/KeyMap.h"
#include "keyboard/KeyboardCapture.h"
#include "keyboard/backends/focus/FocusCaptureBackend.h"
#include "model/PadState.h"

#include <QSettings>

#include <memory>

namespace tovrin::test {

class FocusOnlyBackends final : public CaptureBackends
{
public:
    bool systemWideUsable() override { return false; }
    std::unique_ptr<CaptureBackend> createSystemWide() override { return nullptr; }
    std::unique_ptr<CaptureBackend> createFocusOnly() override { return std::make_unique<FocusCaptureBackend>(); }
};

struct FocusCaptureRig
{
    explicit FocusCaptureRig(const QString &settingsPath)
        : settings(settingsPath, QSettings::IniFormat),
          keymap(settings),
          pad(output),
          capture(pad, keymap, std::make_unique<FocusOnlyBackends>())
    {
        capture.start();
    }

    QSettings settings;
    KeyMap keymap;
    RecordingOutput output;
    PadState pad;
    KeyboardCapture capture;
};

} // namespace tovrin::test
