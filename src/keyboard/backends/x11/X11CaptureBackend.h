#pragma once

#include "X11Grabs.h"
#include "keyboard/CaptureBackend.h"

#include <QByteArray>

#include <memory>

namespace tovrin {

// System-wide capture on an Xorg session, over a connection of its own serviced from the GUI
// thread's event loop (never a blocking read). XI2 raw events show every key of every client;
// passive grabs make the server keep the policy's presses from everyone else before they happen.
// Each swallowed press is ungrabbed at once so that the rest of the keyboard keeps going to the
// focused window, which therefore sees an unpaired release: the usual price of X11 global keys.
class X11CaptureBackend final : public CaptureBackend
{
    Q_OBJECT

public:
    // displayName: as for XOpenDisplay; empty means $DISPLAY.
    explicit X11CaptureBackend(QByteArray displayName = {}, QObject *parent = nullptr);
    // Lets go of every grab and gives autorepeat back to the keys it was taken from.
    ~X11CaptureBackend() override;

    QString name() const override;
    bool isSystemWide() const override { return true; }
    bool start(Sink sink) override;
    void setPolicy(const CapturePolicy &policy) override;

    // The grabs in place now, and how many key/modifier combinations the server refused because
    // another client holds them (those keys are then seen but not kept from that client).
    const X11GrabSet &installedGrabs() const;
    int refusedGrabs() const;

    // An Xorg session: DISPLAY set and no Wayland compositor. Under XWayland, X11 grabs work only
    // while an X11 window has the focus, so a Wayland session does not count.
    static bool isX11Session();

Q_SIGNALS:
    // Every key the server reports, by X keycode, before it is handled (diagnostics and tests).
    void rawKey(int keycode, bool pressed);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace tovrin
