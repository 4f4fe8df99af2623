#pragma once

#include "keyboard/CaptureBackends.h"

#include <QByteArray>

namespace tovrin {

// The backends this build has, chosen by the session at run time: X11 on an Xorg session, the
// focus-only filter with a GUI application. An evdev + uinput backend joins here: usable once the
// keyboard devices and /dev/uinput may be opened, preferred over X11 because it also works on
// Wayland.
class PlatformCaptureBackends final : public CaptureBackends
{
public:
    // x11Display: the X display to capture on; empty means $DISPLAY when the session is Xorg.
    explicit PlatformCaptureBackends(QByteArray x11Display = {});

    bool systemWideUsable() override;
    std::unique_ptr<CaptureBackend> createSystemWide() override;
    std::unique_ptr<CaptureBackend> createFocusOnly() override;

private:
    QByteArray m_x11Display;
};

} // namespace tovrin
