#pragma once

#include "CaptureBackend.h"
#include "CaptureBackends.h"
#include "CaptureCore.h"
#include "CapturePolicy.h"
#include "model/InputService.h"

#include <QObject>
#include <QTimer>

#include <chrono>
#include <memory>

namespace tovrin {

class KeyMap;
class PadInput;

// Turns the keyboard into a controller: key events from a backend go through the capture core
// into the pad as InputSource::keyboard(); while capture is on, mapped keys are kept from other
// applications. A chord (Ctrl+` unless changed) switches capture from anywhere.
//
// Two backends at most run at once: the focus-only one, which sees our own windows' keys and is
// always installed, and a system-wide one (the "tap") once the platform allows it. While the tap
// runs, it alone drives the core.
class KeyboardCapture : public InputService
{
    Q_OBJECT
    Q_PROPERTY(bool trusted READ trusted NOTIFY trustedChanged)
    Q_PROPERTY(bool capturing READ capturing WRITE setCapturing NOTIFY capturingChanged)
    Q_PROPERTY(bool recording READ recording WRITE setRecording NOTIFY recordingChanged)
    Q_PROPERTY(bool tap READ hasTap NOTIFY tapChanged)
    // The running system-wide backend's name ("evdev", "x11"); empty without one.
    Q_PROPERTY(QString backendName READ backendName NOTIFY tapChanged)
    // The tap runs, but another program holds every keyboard: nothing reaches us for now.
    Q_PROPERTY(bool heldElsewhere READ heldElsewhere NOTIFY heldElsewhereChanged)
    // The keyboards are let go for a while (see Pause).
    Q_PROPERTY(bool paused READ paused NOTIFY pausedChanged)

public:
    static constexpr std::chrono::milliseconds trustPollInterval {1000};

    // Why the keyboards are let go: the process is about to stop (Ctrl+Z), our login session is
    // not the one in front (another user, the greeter, a text console), or it is locked (the
    // password must reach the lock screen). Each holds until cleared; while any holds there is
    // no tap, no grab, no poll, and the keyboard holds nothing on the pad.
    enum class Pause : quint8 { stopped = 0x1, sessionInactive = 0x2, sessionLocked = 0x4 };

    // pad and keymap outlive this object. trusted is the permission query's answer now.
    KeyboardCapture(
        PadInput &pad, KeyMap &keymap, std::unique_ptr<CaptureBackends> backends, QObject *parent = nullptr);
    ~KeyboardCapture() override;

    // Once, after the application object exists: installs the focus-only backend, then the tap
    // when trusted, else polls the permission every second.
    void start() override;
    QString displayName() const override;
    // Capture on: the keyboard plays, and keeps the desktop awake while linked.
    bool enabled() const override { return capturing(); }
    bool active() const override { return capturing(); }
    // The tray has the capture switch itself.
    QString summary() const override { return {}; }
    void setCapturing(bool capturing);
    // Set by the key-map editor while it waits for a key: every key then reaches it unchanged
    // and a system-wide backend lets go of all its grabs.
    void setRecording(bool recording);
    // (Re)starts the one-second permission poll; the capture card calls it after explaining how
    // to grant the permission.
    void watchTrust();
    void setPaused(Pause reason, bool paused);

    bool trusted() const { return m_trusted; }
    bool capturing() const { return m_core.capturing(); }
    bool recording() const { return m_core.recording(); }
    bool hasTap() const { return m_tap != nullptr; }
    QString backendName() const;
    bool heldElsewhere() const { return m_heldElsewhere; }
    bool paused() const { return m_paused != 0; }
    // The system-wide backend in use, if any.
    CaptureBackend *tap() const { return m_tap.get(); }
    // The focus-only backend, once started; null without a GUI application.
    CaptureBackend *localMonitor() const { return m_localMonitor.get(); }
    // Whether the one-second permission poll runs (no system-wide backend yet).
    bool watchingTrust() const { return m_trustTimer.isActive(); }
    const CapturePolicy &policy() const { return m_policy; }
    const CaptureCore &core() const { return m_core; }

Q_SIGNALS:
    void trustedChanged();
    void capturingChanged();
    void recordingChanged();
    void tapChanged();
    void heldElsewhereChanged();
    void pausedChanged();

private:
    void installTap();
    void dropTap();
    void pollTrust();
    bool process(const KeyEvent &event);
    void updatePolicy();
    void adoptWhenFree();
    void setTrusted(bool trusted);
    void updateHeldElsewhere();

    KeyMap &m_keymap;
    std::unique_ptr<CaptureBackends> m_backends;
    CaptureCore m_core;
    CapturePolicy m_policy;
    bool m_trusted = false;
    bool m_started = false;
    bool m_heldElsewhere = false;
    quint8 m_paused = 0;
    std::unique_ptr<CaptureBackend> m_tap;
    std::unique_ptr<CaptureBackend> m_localMonitor;
    QTimer m_trustTimer;
};

} // namespace tovrin
