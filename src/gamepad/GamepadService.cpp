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
    : InputService(parent), m_pad(pad), m_settings(settings)
{
    connect(this, &GamepadService::padsChanged, this, &InputService::summaryChanged);
    connect(this, &GamepadService::padsChanged, this, &GamepadService::updateActive);
    connect(this, &InputService::enabledChanged, this, &InputService::summaryChanged);
    connect(this, &InputService::enabledChanged, this, &GamepadService::updateActive);
    m_enabled = m_settings.value(enabledKey, true).toBool();
    m_clock.start();
    // The pad forgot everything (a reset): moves waiting for their window go too.
    connect(&m_pad, &PadState::everythingReleased, this, [this] {
        for (const StickSide side : allStickSides) {
            m_sticks[std::size_t(side)].clear();
            m_stickTimers[std::size_t(side)].stop();
        }
    });
    for (const StickSide side : allStickSides) {
        QTimer &timer = m_stickTimers[std::size_t(side)];
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        connect(&timer, &QTimer::timeout, this, [this, side] { releaseSticks(side); });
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

QString GamepadService::displayName() const
{
    return tr("手柄");
}

QString GamepadService::summary() const
{
    if (m_pads.empty())
        return {};
    return m_enabled ? tr("%n 个手柄已连接", nullptr, count()) : tr("%n 个手柄已连接（未启用）", nullptr, count());
}

void GamepadService::updateActive()
{
    if (active() == m_active)
        return;
    m_active = active();
    Q_EMIT activeChanged();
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
    const qint64 now = m_clock.nsecsElapsed();
    const auto out = m_sticks[s].move(source, point, now);
    if (!out.isEmpty())
        sendSticks(side, out);
    else if (!m_stickTimers[s].isActive())
        m_stickTimers[s].start(
            std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(m_sticks[s].due(now))));
}

void GamepadService::sendSticks(StickSide side, const StickPacer<LineInterval>::Pushes &pushes)
{
    m_pad.setSticks(side, pushes);
    m_stickLines[std::size_t(side)].sent(m_clock.nsecsElapsed());
}

void GamepadService::releaseSticks(StickSide side)
{
    const auto s = std::size_t(side);
    const qint64 now = m_clock.nsecsElapsed();
    if (const auto out = m_sticks[s].release(now); !out.isEmpty())
        sendSticks(side, out);
    else if (m_sticks[s].waiting())
        m_stickTimers[s].start(
            std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(m_sticks[s].due(now))));
}

void GamepadService::letGo(const InputSource &source)
{
    for (auto &pacer : m_sticks)
        pacer.forget(source);
    m_pad.releaseAll(source);
}

} // namespace tovrin
