#include "GamepadService.h"

#include "GamepadLog.h"
#include "model/PadState.h"

#include <QSettings>

#include <algorithm>

namespace tovrin {

Q_LOGGING_CATEGORY(lcGamepad, "com.ostrelle.tovrin.gamepad", QtInfoMsg)

namespace {

const QString enabledKey = QStringLiteral("gamepadsEnabled");

} // namespace

GamepadService::GamepadService(PadState &pad, QSettings &settings, Options options, QObject *parent)
    : QObject(parent), m_pad(pad), m_settings(settings)
{
    m_enabled = m_settings.value(enabledKey, true).toBool();
    for (const StickSide side : allStickSides) {
        QTimer &timer = m_stickTimers[std::size_t(side)];
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this, side] { sendSticks(side); });
    }
    // Runs on the reader's thread; the batch is applied on ours, dropped if we are gone.
    m_reader = std::make_unique<gamepad::GamepadReader>(
        [this](std::vector<gamepad::GamepadEvent> &&events) {
            QMetaObject::invokeMethod(
                this, [this, events = std::move(events)]() mutable { apply(std::move(events)); }, Qt::QueuedConnection);
        },
        std::move(options.reader));
}

GamepadService::~GamepadService()
{
    // The thread ends before anything its batches touch.
    m_reader.reset();
}

void GamepadService::start()
{
    m_reader->start();
}

QStringList GamepadService::names() const
{
    QStringList names;
    for (const Pad &pad : m_pads)
        names << pad.name;
    return names;
}

void GamepadService::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    m_settings.setValue(enabledKey, enabled);
    if (!enabled) {
        for (const Pad &pad : m_pads)
            letGo(InputSource::gamepad(pad.id));
    }
    Q_EMIT enabledChanged();
}

void GamepadService::callOnPadThread(const std::function<void()> &work)
{
    m_reader->call(work);
}

void GamepadService::apply(std::vector<gamepad::GamepadEvent> &&events)
{
    for (const gamepad::GamepadEvent &event : events)
        apply(event);
}

void GamepadService::apply(const gamepad::GamepadEvent &event)
{
    using Type = gamepad::GamepadEvent::Type;
    const InputSource source = InputSource::gamepad(event.id);
    switch (event.type) {
    case Type::added:
        m_pads.push_back({event.id, event.name.isEmpty() ? tr("手柄") : event.name});
        Q_EMIT padsChanged();
        return;
    case Type::removed: {
        const auto it = std::find_if(m_pads.begin(), m_pads.end(), [&](const Pad &pad) { return pad.id == event.id; });
        if (it == m_pads.end())
            return;
        // Like a phone that disconnects: whatever it held is let go.
        letGo(source);
        m_pads.erase(it);
        Q_EMIT padsChanged();
        return;
    }
    case Type::button:
        if (!m_enabled)
            return;
        if (event.down)
            m_pad.press(event.button, source);
        else
            m_pad.release(event.button, source);
        return;
    case Type::stick:
        if (m_enabled)
            moveStick(source, event.side, event.point);
        return;
    case Type::unreadable:
        if (event.unreadable == m_unreadable)
            return;
        m_unreadable = event.unreadable;
        Q_EMIT unreadableChanged();
        return;
    }
}

void GamepadService::moveStick(const InputSource &source, StickSide side, StickPoint point)
{
    const auto s = std::size_t(side);
    Pushes &pending = m_pendingSticks[s];
    const auto it
        = std::find_if(pending.begin(), pending.end(), [&](const auto &push) { return push.first == source; });
    if (it != pending.end())
        it->second = point;
    else
        pending.append({source, point});
    if (m_stickTimers[s].isActive())
        return;
    // A window opens with each line: a move after a quiet spell goes out at once, later ones in
    // the window wait for its end.
    const auto interval = std::chrono::nanoseconds(stickInterval);
    const auto since
        = std::chrono::nanoseconds(m_lastStickLine[s].isValid() ? m_lastStickLine[s].nsecsElapsed() : interval.count());
    if (since >= interval)
        return sendSticks(side);
    m_stickTimers[s].start(std::chrono::ceil<std::chrono::milliseconds>(interval - since));
}

void GamepadService::sendSticks(StickSide side)
{
    const auto s = std::size_t(side);
    Pushes &pending = m_pendingSticks[s];
    if (pending.isEmpty())
        return;
    m_pad.setSticks(side, pending);
    pending.clear();
    m_lastStickLine[s].start();
}

void GamepadService::letGo(const InputSource &source)
{
    for (Pushes &pending : m_pendingSticks) {
        pending.removeIf([&](const auto &push) { return push.first == source; });
    }
    m_pad.releaseAll(source);
}

} // namespace tovrin
