#pragma once

#include "model/PadState.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace tovrin {

// The pad as its window shows it: a copy of PadState's buttons and sticks taken at most once per
// displayed frame. Input arrives far faster than a screen refreshes (a controller streams at
// 1 kHz, eight phones near that together), and every binding that reads the pad costs the GUI
// thread, which also carries the input to the console: here a change only marks the copy stale
// and asks the window for one frame, and the bindings run once in it. While the window is not on
// screen (hidden, closed to the tray, minimised) the pad is not even listened to; the copy
// catches up when the window is exposed again.
//
// Every value is a plain number, so the controls' bindings compile to C++ and allocate nothing.
// Place it inside the window's item tree: it follows the window it is in.
class PadFrame : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tovrin::PadState *pad READ pad WRITE setPad NOTIFY padChanged)
    // One bit per button, bit n for PadButton n (PadButtonSet::bits()); see buttonBit().
    Q_PROPERTY(int buttons READ buttons NOTIFY buttonsChanged)
    Q_PROPERTY(double leftX READ leftX NOTIFY leftXChanged)
    Q_PROPERTY(double leftY READ leftY NOTIFY leftYChanged)
    Q_PROPERTY(double rightX READ rightX NOTIFY rightXChanged)
    Q_PROPERTY(double rightY READ rightY NOTIFY rightYChanged)

public:
    explicit PadFrame(QQuickItem *parent = nullptr);
    ~PadFrame() override;

    PadState *pad() const { return m_pad; }
    void setPad(PadState *pad);

    int buttons() const { return static_cast<int>(m_pressed.bits()); }
    double leftX() const { return m_sticks.left.x; }
    double leftY() const { return m_sticks.left.y; }
    double rightX() const { return m_sticks.right.x; }
    double rightY() const { return m_sticks.right.y; }
    PadButtonSet pressed() const { return m_pressed; }
    PadSticks sticks() const { return m_sticks; }

    // The bit of `buttons` for a button by protocol name ("A", "LSTICK"); 0 for a name no button
    // has. For a control's constant, not for a binding that re-runs.
    Q_INVOKABLE int buttonBit(const QString &name) const;

    // Whether the pad is listened to now: a pad is set and the window is on screen.
    bool following() const { return m_following; }

Q_SIGNALS:
    void padChanged();
    void buttonsChanged();
    void leftXChanged();
    void leftYChanged();
    void rightXChanged();
    void rightYChanged();

protected:
    void itemChange(ItemChange change, const ItemChangeData &value) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void setWindow(QQuickWindow *window);
    // Listens to the pad exactly while there is one and the window is on screen.
    void updateFollowing();
    void padChangedState();
    void requestFrame();
    void publish();

    QPointer<PadState> m_pad;
    QPointer<QQuickWindow> m_window;
    PadButtonSet m_pressed;
    PadSticks m_sticks;
    QMetaObject::Connection m_pressedConnection;
    QMetaObject::Connection m_sticksConnection;
    // Holds a frame request back until a refresh interval after the last copy, where the platform
    // would draw sooner than the screen shows (offscreen, X11 without a compositor).
    QTimer m_pace;
    QElapsedTimer m_sinceCopy;
    bool m_stale = false;
    bool m_following = false;
};

} // namespace tovrin
