#include "PadFrame.h"

#include <QQuickWindow>
#include <QScreen>

#include <algorithm>
#include <chrono>
#include <utility>

namespace tovrin {

namespace {

// What a screen that does not say its refresh rate is taken to have; the bounds keep a bogus
// report from stalling the drawing or letting it run free.
constexpr qreal usualRefreshRate = 60;
constexpr qreal slowestRefreshRate = 24;
constexpr qreal fastestRefreshRate = 480;

std::chrono::nanoseconds refreshInterval(const QQuickWindow &window)
{
    const QScreen *screen = window.screen();
    qreal rate = screen ? screen->refreshRate() : usualRefreshRate;
    if (!(rate >= slowestRefreshRate))
        rate = usualRefreshRate;
    rate = std::min(rate, fastestRefreshRate);
    return std::chrono::nanoseconds(qRound64(1e9 / rate));
}

} // namespace

PadFrame::PadFrame(QQuickItem *parent) : QQuickItem(parent)
{
    m_copyTimer.setSingleShot(true);
    m_copyTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_copyTimer, &QTimer::timeout, this, &PadFrame::copy);
}

PadFrame::~PadFrame()
{
    if (m_window)
        m_window->removeEventFilter(this);
}

void PadFrame::setPad(PadFront *pad)
{
    if (m_pad == pad)
        return;
    // Followed again below, from the new pad's state.
    stopFollowing();
    m_pad = pad;
    Q_EMIT padChanged();
    updateFollowing();
}

int PadFrame::buttonBit(const QString &name) const
{
    const std::optional<PadButton> button = padButtonFromRawValue(name);
    if (!button)
        return 0;
    PadButtonSet set;
    set.insert(*button);
    return static_cast<int>(set.bits());
}

void PadFrame::itemChange(ItemChange change, const ItemChangeData &value)
{
    if (change == ItemSceneChange)
        setWindow(value.window);
    QQuickItem::itemChange(change, value);
}

bool PadFrame::eventFilter(QObject *watched, QEvent *event)
{
    // The window's exposure is already updated when its expose event is delivered.
    if (watched == m_window && event->type() == QEvent::Expose)
        updateFollowing();
    return QQuickItem::eventFilter(watched, event);
}

void PadFrame::setWindow(QQuickWindow *window)
{
    if (m_window == window)
        return;
    if (m_window) {
        m_window->removeEventFilter(this);
        disconnect(m_window, nullptr, this, nullptr);
    }
    m_window = window;
    if (m_window) {
        m_window->installEventFilter(this);
        // Emitted on this thread by every render loop as it prepares a frame.
        connect(m_window, &QQuickWindow::afterAnimating, this, &PadFrame::framePrepared);
        connect(m_window, &QWindow::visibleChanged, this, &PadFrame::updateFollowing);
        connect(m_window, &QWindow::windowStateChanged, this, &PadFrame::updateFollowing);
    }
    updateFollowing();
}

void PadFrame::updateFollowing()
{
    const bool follow = m_pad && m_window && m_window->isVisible() && m_window->isExposed()
        && !(m_window->windowStates() & Qt::WindowMinimized);
    if (follow == m_following)
        return;
    if (!follow)
        return stopFollowing();
    m_following = true;
    m_staleConnection = connect(m_pad, &PadFront::stale, this, &PadFrame::padChangedState);
    // Whatever changed while the window was away shows in its next frame (also from a pad set
    // anew, whose versions are its own).
    const bool changed = m_pad->watchSince(m_copiedVersion);
    const PadFront::Copy now = m_pad->copy();
    if (changed || now.pressed != m_pressed || now.sticks != m_sticks)
        padChangedState();
}

void PadFrame::stopFollowing()
{
    m_following = false;
    disconnect(m_staleConnection);
    m_copyTimer.stop();
    m_stale = false;
    m_preparedSinceCopy = true;
}

void PadFrame::padChangedState()
{
    if (m_stale)
        return;
    m_stale = true;
    scheduleCopy();
}

void PadFrame::framePrepared()
{
    m_preparedSinceCopy = true;
    // Input that came since the copy makes the next one due without a notice; with none, the
    // front is asked for one.
    if (!m_stale && m_following && m_pad && m_pad->watchSince(m_copiedVersion))
        m_stale = true;
    if (m_stale)
        scheduleCopy();
}

void PadFrame::scheduleCopy()
{
    if (!m_preparedSinceCopy || m_copyTimer.isActive())
        return;
    std::chrono::nanoseconds wait = std::chrono::nanoseconds::zero();
    if (m_sinceCopy.isValid() && m_window)
        wait = refreshInterval(*m_window) - std::chrono::nanoseconds(m_sinceCopy.nsecsElapsed());
    // Even when due at once, after the running event: a burst of changes is copied once, and
    // never from inside a frame.
    m_copyTimer.start(std::max(std::chrono::ceil<std::chrono::milliseconds>(wait), std::chrono::milliseconds::zero()));
}

void PadFrame::copy()
{
    if (!m_stale || !m_pad || !m_window)
        return;
    m_stale = false;
    m_preparedSinceCopy = false;
    m_sinceCopy.start();
    const PadFront::Copy now = m_pad->copy();
    m_copiedVersion = now.version;
    const PadButtonSet pressedBefore = std::exchange(m_pressed, now.pressed);
    const PadSticks sticksBefore = std::exchange(m_sticks, now.sticks);
    // The whole copy is taken before any signal, so every binding reads the same state.
    if (m_pressed != pressedBefore)
        Q_EMIT buttonsChanged();
    if (m_sticks.left.x != sticksBefore.left.x)
        Q_EMIT leftXChanged();
    if (m_sticks.left.y != sticksBefore.left.y)
        Q_EMIT leftYChanged();
    if (m_sticks.right.x != sticksBefore.right.x)
        Q_EMIT rightXChanged();
    if (m_sticks.right.y != sticksBefore.right.y)
        Q_EMIT rightYChanged();
    // A frame follows every copy, even one whose changes draw nothing: the next copy waits for it.
    m_window->update();
    Q_EMIT copied();
}

} // namespace tovrin
