#include "GamepadService.h"

#include "GamepadLog.h"
#include "model/PadState.h"
#include "model/PadTurbo.h"

#include <QSettings>

#include <algorithm>

namespace tovrin {

namespace {

const QString enabledKey = QStringLiteral("gamepadsEnabled");
const QString turboKey = QStringLiteral("gamepadTurbo");
const QString turboRateKey = QStringLiteral("gamepadTurboRate");

} // namespace

GamepadService::GamepadService(PadState &pad, QSettings &settings, Options options, QObject *parent)
    : GamepadService(pad, settings, std::make_unique<GamepadReader>(std::move(options.reader), stickInterval), parent)
{ }

GamepadService::GamepadService(
    PadState &pad, QSettings &settings, std::unique_ptr<GamepadSource> source, QObject *parent)
    : InputService(parent), m_pad(pad), m_settings(settings), m_source(std::move(source))
{
    connect(this, &GamepadService::controllersChanged, this, &InputService::summaryChanged);
    connect(this, &GamepadService::controllersChanged, this, &GamepadService::updateActive);
    connect(this, &InputService::enabledChanged, this, &InputService::summaryChanged);
    connect(this, &InputService::enabledChanged, this, &GamepadService::updateActive);
    m_enabled = m_settings.value(enabledKey, true).toBool();
    // A hand-edited value that names no button is no turbo.
    if (const auto turbo = padButtonFromRawValue(m_settings.value(turboKey).toString()))
        m_turboButton = static_cast<int>(*turbo);
    m_turboRate = std::clamp(m_settings.value(turboRateKey, 10).toInt(), PadTurbo::minRate, PadTurbo::maxRate);
    m_clock.start();
    // The pad forgot everything (a reset): moves waiting for their window go too, and so do those
    // still on their way from the controller thread.
    connect(&m_pad, &PadState::everythingReleased, this, [this] {
        m_releasedAt = std::chrono::steady_clock::now();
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
}

GamepadService::~GamepadService()
{
    // The source stops before anything its batches touch.
    m_source.reset();
}

void GamepadService::start()
{
    // Called on the source's thread; the batch is applied on ours, dropped if we are gone.
    m_source->start([this](std::vector<GamepadEvent> &&events) {
        QMetaObject::invokeMethod(
            this, [this, events = std::move(events)]() mutable { apply(std::move(events)); }, Qt::QueuedConnection);
    });
}

QString GamepadService::displayName() const
{
    return tr("手柄");
}

QString GamepadService::summary() const
{
    if (m_controllers.empty())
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
    for (const Controller &controller : m_controllers)
        names << controller.name;
    return names;
}

void GamepadService::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    m_settings.setValue(enabledKey, enabled);
    if (!enabled) {
        for (const Controller &controller : m_controllers)
            letGo(InputSource::gamepad(controller.id));
    }
    Q_EMIT enabledChanged();
}

void GamepadService::apply(std::vector<GamepadEvent> &&events)
{
    for (const GamepadEvent &event : events)
        apply(event);
}

void GamepadService::apply(const GamepadEvent &event)
{
    using Type = GamepadEvent::Type;
    const InputSource source = InputSource::gamepad(event.id);
    switch (event.type) {
    case Type::added:
        m_controllers.push_back({event.id, event.name.isEmpty() ? tr("手柄") : event.name});
        Q_EMIT controllersChanged();
        return;
    case Type::removed: {
        const auto it = std::find_if(m_controllers.begin(), m_controllers.end(),
            [&](const Controller &controller) { return controller.id == event.id; });
        if (it == m_controllers.end())
            return;
        // Like a phone that disconnects: whatever it held is let go.
        letGo(source);
        m_controllers.erase(it);
        Q_EMIT controllersChanged();
        return;
    }
    case Type::button:
        if (!m_enabled)
            return;
        button(source, event.button, event.down);
        return;
    case Type::stick:
        if (m_enabled && event.readAt >= m_releasedAt)
            moveStick(source, event.side, event.point);
        return;
    case Type::unreadable:
        if (event.unreadable == m_unreadable)
            return;
        m_unreadable = event.unreadable;
        Q_EMIT unreadableChanged();
        return;
    case Type::reading:
        if (m_reading)
            return;
        m_reading = true;
        Q_EMIT readingChanged();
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

void GamepadService::button(const InputSource &source, PadButton button, bool down)
{
    const std::pair key {source.gamepadId(), button};
    int as = 0;
    if (down) {
        if (const int macro = m_macroButtons.value(button); macro > 0)
            as = -macro;
        else if (static_cast<int>(button) == m_turboButton)
            as = m_turboRate;
        m_heldAs.insert(key, as);
    } else {
        as = m_heldAs.take(key);
    }
    if (as < 0)
        m_pad.triggerMacro(-as, down);
    else if (as > 0 && down)
        m_pad.pressTurbo(button, source, as);
    else if (as > 0)
        m_pad.releaseTurbo(button, source);
    else if (down)
        m_pad.press(button, source);
    else
        m_pad.release(button, source);
}

void GamepadService::setTurbo(int button, int rate)
{
    if (button < -1 || button >= static_cast<int>(allPadButtons.size()))
        button = -1;
    rate = std::clamp(rate, PadTurbo::minRate, PadTurbo::maxRate);
    if (button == m_turboButton && rate == m_turboRate)
        return;
    m_turboButton = button;
    m_turboRate = rate;
    m_settings.setValue(turboKey, button < 0 ? QString() : QString(rawValue(allPadButtons[std::size_t(button)])));
    m_settings.setValue(turboRateKey, rate);
    Q_EMIT turboChanged();
}

void GamepadService::setMacroButtons(const QHash<PadButton, int> &macros)
{
    m_macroButtons = macros;
}

void GamepadService::letGo(const InputSource &source)
{
    for (auto &pacer : m_sticks)
        pacer.forget(source);
    // A macro held by a button hears it come up with the controller.
    for (auto it = m_heldAs.begin(); it != m_heldAs.end();) {
        if (it.key().first != source.gamepadId()) {
            ++it;
            continue;
        }
        if (it.value() < 0)
            m_pad.triggerMacro(-it.value(), false);
        it = m_heldAs.erase(it);
    }
    m_pad.releaseAll(source);
}

} // namespace tovrin
