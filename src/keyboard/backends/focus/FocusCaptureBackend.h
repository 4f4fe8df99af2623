#pragma once

#include "keyboard/CaptureBackend.h"
#include "keyboard/ModifierTracker.h"
#include "keyboard/PressRouting.h"

#include <Qt>

#include <memory>
#include <optional>

class QAbstractNativeEventFilter;
class QKeyEvent;

namespace tovrin {

// Sees the key events of our own windows only, through an application-wide event filter: the
// fallback while no system-wide backend may run, and what the key-map editor's recorder uses.
// Needs a QGuiApplication. Key names follow the layout: on xcb the server's, elsewhere the group
// of the known keymap that the keys typed in our windows show.
class FocusCaptureBackend final : public CaptureBackend
{
    Q_OBJECT

public:
    explicit FocusCaptureBackend(QObject *parent = nullptr);
    ~FocusCaptureBackend() override;

    QString name() const override;
    bool isSystemWide() const override { return false; }
    bool start(Sink sink) override;
    void setPolicy(const CapturePolicy &policy) override { m_policy = policy; }

    // The macOS key code of a Qt key event: its native scan code is the X/xkb keycode (evdev + 8)
    // on both xcb and Wayland. Nothing for keys without one (or events made without a code).
    static std::optional<quint16> macKeyCode(const QKeyEvent &event);
    // Ctrl, Alt, Shift and Super (Qt's Meta) as CGEventFlags bits.
    static quint64 flags(Qt::KeyboardModifiers modifiers);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool keyEvent(QKeyEvent &event);
    void onApplicationStateChanged(Qt::ApplicationState state);
    void followGroup(quint16 keyCode, quint32 keysym);

    Sink m_sink;
    CapturePolicy m_policy;
    ModifierTracker m_modifiers;
    PressRouting m_routing;
    bool m_filtering = false;
    std::unique_ptr<QAbstractNativeEventFilter> m_layoutWatch;
};

} // namespace tovrin
