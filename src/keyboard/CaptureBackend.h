#pragma once

#include "CapturePolicy.h"
#include "KeyEvent.h"

#include <QObject>
#include <QString>

#include <functional>

namespace tovrin {

// One way of seeing the keyboard. A backend only translates its platform's events into
// KeyEvents (macOS key codes, CGEventFlags bits) and obeys: the decisions are KeyboardCapture's.
//
// System-wide backends (X11 today; evdev + uinput later) see and can swallow the keys of every
// application; they follow the CapturePolicy to know what to take away before an event arrives,
// and send a key's repeats and release wherever its press went. The focus-only backend sees the
// keys of our own windows and swallows what the sink answers true for.
class CaptureBackend : public QObject
{
    Q_OBJECT

public:
    // Called on the GUI thread for every event; true means "swallow". A backend that decides on
    // another thread follows the policy there and posts the events to the GUI thread, where the
    // answer no longer matters.
    using Sink = std::function<bool(const KeyEvent &)>;

    ~CaptureBackend() override = default;

    // For diagnostics and docs: "x11", "focus", "fake".
    virtual QString name() const = 0;
    // Whether keys typed into other applications are seen.
    virtual bool isSystemWide() const = 0;

    // Starts delivering events to sink. False when it cannot work here (no display, a refused
    // device): the backend then stays inert and may be destroyed.
    virtual bool start(Sink sink) = 0;

    // What to swallow from now on; called after every change of capture, recording, bindings or
    // chord, also before start().
    virtual void setPolicy(const CapturePolicy &policy) = 0;

    // Running, but another program (a key remapper) holds every keyboard, so nothing arrives;
    // the backend keeps trying on its own.
    virtual bool heldElsewhere() const { return false; }

Q_SIGNALS:
    // The backend lost sight of the keyboard (our application left the active state; later, a
    // keyboard unplugged): any key it reported down may come up unseen.
    void keyboardLost();
    // It stopped working for good (its display or devices are gone); it delivers nothing more.
    void failed();
    void heldElsewhereChanged();

protected:
    explicit CaptureBackend(QObject *parent = nullptr) : QObject(parent) { }
};

} // namespace tovrin
