#include "PadFront.h"

#include "CrossThread.h"

namespace tovrin {

PadFront::PadFront(PadState &pad, QObject *parent) : QObject(parent), m_pad(&pad)
{
    onThreadOfAndWait(&pad, [this, &pad] {
        m_pressedConnection = connect(
            &pad, &PadState::pressedChanged, &pad, [this, &pad] { publish(pad); }, Qt::DirectConnection);
        m_sticksConnection = connect(
            &pad, &PadState::sticksChanged, &pad, [this, &pad] { publish(pad); }, Qt::DirectConnection);
        const std::lock_guard lock(m_mutex);
        m_copy = {pad.pressed(), pad.sticks()};
    });
}

PadFront::~PadFront()
{
    disconnect(m_pressedConnection);
    disconnect(m_sticksConnection);
}

template<typename Function> void PadFront::forward(Function &&fn)
{
    if (PadState *pad = m_pad.data())
        onThreadOf(pad, [pad = QPointer<PadState>(pad), fn = std::forward<Function>(fn)] {
            if (pad)
                fn(*pad);
        });
}

void PadFront::press(PadButton button, const InputSource &source)
{
    forward([button, source](PadState &pad) { pad.press(button, source); });
}

void PadFront::release(PadButton button, const InputSource &source)
{
    forward([button, source](PadState &pad) { pad.release(button, source); });
}

void PadFront::setStick(StickSide side, StickPoint point, const InputSource &source)
{
    forward([side, point, source](PadState &pad) { pad.setStick(side, point, source); });
}

void PadFront::releaseAll(const InputSource &source)
{
    forward([source](PadState &pad) { pad.releaseAll(source); });
}

void PadFront::pressTurbo(PadButton button, const InputSource &source, int rate)
{
    forward([button, source, rate](PadState &pad) { pad.pressTurbo(button, source, rate); });
}

void PadFront::releaseTurbo(PadButton button, const InputSource &source)
{
    forward([button, source](PadState &pad) { pad.releaseTurbo(button, source); });
}

void PadFront::triggerMacro(int id, bool down)
{
    forward([id, down](PadState &pad) { pad.triggerMacro(id, down); });
}

void PadFront::releaseEverything()
{
    forward([](PadState &pad) { pad.releaseEverything(); });
}

PadFront::Copy PadFront::copy() const
{
    const std::lock_guard lock(m_mutex);
    return m_copy;
}

bool PadFront::watchSince(quint64 version) const
{
    const auto changedSince = [&] {
        const std::lock_guard lock(m_mutex);
        return m_copy.version != version;
    };
    // Already stale: no notice is asked for, the caller copies anyway.
    if (changedSince())
        return true;
    m_armed.store(true);
    // A change made just before the arming posted no notice.
    return changedSince();
}

void PadFront::publish(const PadState &pad)
{
    {
        const std::lock_guard lock(m_mutex);
        m_copy = {pad.pressed(), pad.sticks(), m_copy.version + 1};
    }
    if (m_armed.exchange(false))
        onThreadOf(this, [this] { Q_EMIT stale(); });
}

} // namespace tovrin
