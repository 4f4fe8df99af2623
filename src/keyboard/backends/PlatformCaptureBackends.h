#pragma once

#include "keyboard/CaptureBackends.h"

#include <QByteArray>

#include <functional>
#include <memory>

namespace tovrin {

class EvdevDeviceLayer;

// The backends this build has, chosen at run time, in order:
// 1. evdev + uinput whenever permitted (the keyboards readable, /dev/uinput writable), on Wayland
//    and X11 alike, in a GUI application on a real display (xcb or wayland);
// 2. else X11 on an Xorg session;
// 3. else none: KeyboardCapture keeps the focus-only filter and polls once a second.
// When an evdev backend fails (to start, or later) and X11 is there, the next attempt is X11,
// the one after that evdev again.
class PlatformCaptureBackends final : public CaptureBackends
{
public:
    using EvdevLayerFactory = std::function<std::unique_ptr<EvdevDeviceLayer>()>;

    // x11Display empty: the session's backends as above. Given: X11 on that display only (tests
    // and benchmarks under Xvfb), never the machine's keyboards.
    explicit PlatformCaptureBackends(QByteArray x11Display = {});
    // evdev through the layers evdevLayers makes (one to ask the permission, one per backend),
    // whatever the display; X11 as for the session. For tests.
    explicit PlatformCaptureBackends(EvdevLayerFactory evdevLayers);
    ~PlatformCaptureBackends() override;

    bool systemWideUsable() override;
    std::unique_ptr<CaptureBackend> createSystemWide() override;
    std::unique_ptr<CaptureBackend> createFocusOnly() override;

private:
    bool evdevUsable();
    bool x11Usable() const;

    QByteArray m_x11Display;
    EvdevLayerFactory m_evdevLayers;
    std::unique_ptr<EvdevDeviceLayer> m_evdevProbe;
    // Set when an evdev backend failed; the next attempt goes to X11 where there is one.
    std::shared_ptr<bool> m_evdevFailed = std::make_shared<bool>(false);
};

} // namespace tovrin
