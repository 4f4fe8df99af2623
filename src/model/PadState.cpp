#include "PadState.h"

#include <QPointer>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>

namespace tovrin {

namespace {

constexpr std::size_t index(PadButton button)
{
    return static_cast<std::size_t>(button);
}
constexpr std::size_t index(StickSide side)
{
    return static_cast<std::size_t>(side);
}

} // namespace

PadState::PadState(PadOutput &output, QObject *parent) : QObject(parent), m_output(output)
{
    m_output.onReady = [self = QPointer<PadState>(this)] {
        if (self)
            self->resync();
    };
}

int PadState::axis(double value)
{
    // The negated test sends NaN to the top of the range as well.
    if (!(value < 1))
        return 32767;
    if (value < -1)
        return -32768;
    const double scaled = value >= 0 ? value * 32767 : value * 32768;
    return static_cast<int>(std::round(scaled));
}

QByteArray PadState::stickCommand(StickSide side, StickPoint point)
{
    char x[12];
    char y[12];
    const QByteArrayView xText(x, std::to_chars(x, x + sizeof x, axis(point.x)).ptr);
    const QByteArrayView yText(y, std::to_chars(y, y + sizeof y, axis(point.y)).ptr);
    const QLatin1StringView name = rawValue(side);
    QByteArray line;
    line.reserve(32);
    line.append("setStick ").append(name.data(), name.size()).append(' ').append(xText).append(' ').append(yText);
    return line;
}

PadState::ButtonCommand PadState::buttonCommand(bool press, PadButton button)
{
    const QByteArrayView verb = press ? QByteArrayView("press ") : QByteArrayView("release ");
    const QLatin1StringView name = rawValue(button);
    ButtonCommand line;
    line.append(verb.data(), verb.size());
    line.append(name.data(), name.size());
    return line;
}

void PadState::sendButtonLine(bool press, PadButton button)
{
    const ButtonCommand line = buttonCommand(press, button);
    m_output.send(QByteArrayView(line.data(), line.size()));
}

void PadState::press(PadButton button, const InputSource &source)
{
    if (m_inputClosed)
        return;
    if (addHold(button, source))
        Q_EMIT pressedChanged();
}

void PadState::release(PadButton button, const InputSource &source)
{
    if (m_inputClosed)
        return;
    if (dropHold(button, source))
        Q_EMIT pressedChanged();
}

void PadState::setStick(StickSide side, StickPoint point, const InputSource &source)
{
    if (m_inputClosed)
        return;
    setPush(side, point, source);
    if (recompute(side))
        Q_EMIT sticksChanged();
}

void PadState::setSticks(StickSide side, std::span<const std::pair<InputSource, StickPoint>> pushes)
{
    if (m_inputClosed)
        return;
    for (const auto &[source, point] : pushes)
        setPush(side, point, source);
    if (recompute(side))
        Q_EMIT sticksChanged();
}

bool PadState::addHold(PadButton button, const InputSource &source)
{
    Holders &holders = m_holders[index(button)];
    const bool wasEmpty = holders.isEmpty();
    if (!holders.contains(source))
        holders.append(source);
    if (!wasEmpty)
        return false;
    m_pressed.insert(button);
    sendButtonLine(true, button);
    return true;
}

bool PadState::dropHold(PadButton button, const InputSource &source)
{
    Holders &holders = m_holders[index(button)];
    const auto it = std::find(holders.begin(), holders.end(), source);
    if (it == holders.end())
        return false;
    holders.erase(it);
    if (!holders.isEmpty())
        return false;
    m_pressed.remove(button);
    sendButtonLine(false, button);
    return true;
}

void PadState::setPush(StickSide side, StickPoint point, const InputSource &source)
{
    Pushes &pushes = m_stickInputs[index(side)];
    const auto it = std::find_if(pushes.begin(), pushes.end(), [&](const auto &push) { return push.first == source; });
    if (point.isCentred()) {
        if (it != pushes.end())
            pushes.erase(it);
    } else if (it != pushes.end()) {
        it->second = point;
    } else {
        pushes.append({source, point});
    }
}

bool PadState::recompute(StickSide side)
{
    StickPoint sum;
    for (const auto &push : m_stickInputs[index(side)]) {
        sum.x += push.second.x;
        sum.y += push.second.y;
    }
    // Keep the direction, cap the length at full deflection.
    const double length = std::hypot(sum.x, sum.y);
    if (length > 1) {
        sum.x /= length;
        sum.y /= length;
    }
    StickPoint &merged = side == StickSide::left ? m_sticks.left : m_sticks.right;
    if (merged == sum)
        return false;
    merged = sum;
    m_output.send(stickCommand(side, sum));
    return true;
}

void PadState::pressTurbo(PadButton button, const InputSource &source, int rate)
{
    if (m_inputClosed)
        return;
    if (m_turbo)
        m_turbo->hold(button, source, rate);
    else
        press(button, source);
}

void PadState::releaseTurbo(PadButton button, const InputSource &source)
{
    if (m_inputClosed)
        return;
    if (m_turbo)
        m_turbo->letGo(button, source);
    else
        release(button, source);
}

void PadState::triggerMacro(int id, bool down)
{
    if (!m_inputClosed)
        Q_EMIT macroTriggered(id, down);
}

void PadState::releaseAll(const InputSource &source)
{
    if (m_inputClosed)
        return;
    if (m_turbo && !source.isTurbo())
        m_turbo->letGoAll(source);
    bool buttons = false;
    bool sticks = false;
    for (PadButton button : allPadButtons)
        buttons = dropHold(button, source) || buttons;
    for (StickSide side : allStickSides) {
        const Pushes &pushes = m_stickInputs[index(side)];
        if (std::none_of(pushes.begin(), pushes.end(), [&](const auto &push) { return push.first == source; }))
            continue;
        setPush(side, {}, source);
        sticks = recompute(side) || sticks;
    }
    if (buttons)
        Q_EMIT pressedChanged();
    if (sticks)
        Q_EMIT sticksChanged();
}

void PadState::releaseEverything()
{
    const PadButtonSet released = std::exchange(m_pressed, {});
    const PadSticks sticksBefore = std::exchange(m_sticks, {});
    for (Holders &holders : m_holders)
        holders.clear();
    for (Pushes &pushes : m_stickInputs)
        pushes.clear();
    for (PadButton button : allPadButtons) {
        if (released.contains(button))
            sendButtonLine(false, button);
    }
    // Both centring lines go out every time: the console may hold a push we never knew about.
    for (StickSide side : allStickSides)
        m_output.send(stickCommand(side, {}));
    if (!released.isEmpty())
        Q_EMIT pressedChanged();
    if (sticksBefore != m_sticks)
        Q_EMIT sticksChanged();
    Q_EMIT everythingReleased();
}

void PadState::resync()
{
    // The console keeps its controller's buttons through a disconnect and a detach, so a release
    // dropped while the link was down would leave a button stuck: send the whole state, not only
    // what is held.
    for (PadButton button : allPadButtons) {
        if (!m_pressed.contains(button))
            sendButtonLine(false, button);
    }
    for (PadButton button : allPadButtons) {
        if (m_pressed.contains(button))
            sendButtonLine(true, button);
    }
    for (StickSide side : allStickSides)
        m_output.send(stickCommand(side, stick(side)));
}

} // namespace tovrin
