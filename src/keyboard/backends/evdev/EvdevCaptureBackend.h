#pragma once

#include "EvdevDeviceLayer.h"
#include "keyboard/CaptureBackend.h"

#include <QByteArray>

#include <chrono>
#include <memory>

namespace tovrin {

struct EvdevCaptureOptions
{
    // After udev announced the virtual keyboard, time for the compositor to open it: keys typed
    // on it before that are lost, so the keyboards are grabbed only then.
    std::chrono::milliseconds settle {200};
    // The longest wait for that announcement (no udev daemon, a lost notice).
    std::chrono::milliseconds announceWait {2000};
    // While another program holds every keyboard: the first retry, doubling up to the last.
    std::chrono::milliseconds retryFirst {1000};
    std::chrono::milliseconds retryLongest {30000};
    // Fail instead of waiting when another program holds every keyboard: for where another
    // backend can still work (X11 on Xorg sees the remapper's own virtual keyboard).
    bool failWhenHeld = false;
};

// System-wide capture on Wayland and X11 alike, below the display server: every keyboard's event
// node is grabbed (once no key is down on it), so that only we see its keys, and every key the
// policy lets through is typed again on one uinput keyboard that the compositor treats like any
// other. The device loop runs on a thread of its own ("tovrin.evdev"): it decides swallow or pass
// from its copy of the policy and the press routing, types passed keys at once, and posts only
// what it observed to the GUI thread, where KeyboardCapture runs the capture core. The GUI thread
// is never on the way of a key to another application.
//
// Destroying it (quit, and SIGINT/SIGTERM, which the application turns into a quit) lets go of
// every keyboard; the kernel would also drop the grabs with the process.
class EvdevCaptureBackend final : public CaptureBackend
{
    Q_OBJECT

public:
    // The machine's keyboards (LibevdevDeviceLayer).
    explicit EvdevCaptureBackend(QObject *parent = nullptr);
    // Through the given device layer: tests and benchmarks feed recorded streams this way.
    explicit EvdevCaptureBackend(
        std::unique_ptr<EvdevDeviceLayer> layer, EvdevCaptureOptions options = {}, QObject *parent = nullptr);
    // Stops the device loop, releases the keys it typed down and ungrabs every keyboard.
    ~EvdevCaptureBackend() override;

    QString name() const override;
    bool isSystemWide() const override { return true; }
    // Creates the virtual keyboard on the calling thread and starts the device loop, which takes
    // the keyboards once udev announced the virtual keyboard and the settle passed. False without
    // a virtual keyboard. When no keyboard can be taken, failed() follows, unless another program
    // holds them all: then it waits (heldElsewhere()) and retries, backing off, with the same
    // virtual keyboard (or fails, with failWhenHeld).
    bool start(Sink sink) override;
    void setPolicy(const CapturePolicy &policy) override;
    bool heldElsewhere() const override;

    // For diagnostics and tests; safe from any thread.
    int keyboardCount() const;
    int grabbedCount() const;
    // The virtual keyboard's event node, once started.
    QByteArray virtualDevnode() const;

    // The machine's answer to "may this backend start": keyboards readable, /dev/uinput writable.
    static bool permitted();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tovrin
