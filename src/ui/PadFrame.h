#pragma once

#include "model/PadFront.h"

#include <QElapsedTimer>
#include <QPointer>
#include <QQuickItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

namespace tovrin {

// The pad as its window shows it: a copy of the pad's buttons and sticks taken at most once per
// displayed frame. Input arrives far faster than a screen refreshes (a controller streams at
// 1 kHz, eight phones near that together), and every binding that reads the pad costs the window's
// thread. Here a change only marks the copy stale: the front says so when the window is idle, and
// once a frame showing the last copy has been prepared the version of the pad says it without a
// notice. The copy is taken on a timer once that frame has been prepared and a refresh interval
// has passed since the last copy, and the window draws it in its next frame.
// Taken between frames, never inside one: a change made while a frame is being prepared makes
// the render loop draw a second frame right after it.
// While the window is not on screen (hidden, closed to the tray, minimised) the pad is not even
// listened to; the copy catches up when the window is exposed again.
//
// Every value is a plain number, so the controls' bindings compile to C++ and allocate nothing.
// Place it inside the window's item tree: it follows the window it is in.
class PadFrame : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(tovrin::PadFront *pad READ pad WRITE setPad NOTIFY padChanged)
    // One bit per button, bit n for PadButton n (PadButtonSet::bits()); see buttonBit().
    Q_PROPERTY(int buttons READ buttons NOTIFY buttonsChanged)
    Q_PROPERTY(double leftX READ leftX NOTIFY leftXChanged)
    Q_PROPERTY(double leftY READ leftY NOTIFY leftYChanged)
    Q_PROPERTY(double rightX READ rightX NOTIFY rightXChanged)
    Q_PROPERTY(double rightY READ rightY NOTIFY rightYChanged)

public:
    explicit PadFrame(QQuickItem *parent = nullptr);
    ~PadFrame() override;

    PadFront *pad() const { return m_pad; }
    void setPad(PadFront *pad);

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
    // After each copy has been published, whether or not anything in it changed.
    void copied();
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
    void stopFollowing();
    void padChangedState();
    void framePrepared();
    // Starts the timer that takes the copy, when it is due.
    void scheduleCopy();
    void copy();

    QPointer<PadFront> m_pad;
    QPointer<QQuickWindow> m_window;
    PadButtonSet m_pressed;
    PadSticks m_sticks;
    quint64 m_copiedVersion = 0;
    QMetaObject::Connection m_staleConnection;
    QTimer m_copyTimer;
    QElapsedTimer m_sinceCopy;
    bool m_stale = false;
    // The window has prepared a frame since the last copy, with the copy in it.
    bool m_preparedSinceCopy = true;
    bool m_following = false;
};

} // namespace tovrin
