#pragma once

#include "model/InputService.h"
#include "model/PadState.h"

#include <QUuid>

namespace tovrin::test {

// A fourth source of input, for tests: it plays what the test tells it on the pad under a tag
// of its own, and is in play while the test says so. Added through AppEnvironment::moreSources,
// it needs no line of application code.
class ScriptedSource final : public InputService
{
public:
    ScriptedSource(PadState &pad, QObject *parent) : InputService(parent), m_pad(pad) { }

    void start() override { started = true; }
    QString displayName() const override { return QStringLiteral("script"); }
    bool enabled() const override { return true; }
    bool active() const override { return m_active; }
    QString summary() const override { return m_active ? QStringLiteral("script running") : QString(); }

    void setActive(bool active)
    {
        if (active == m_active)
            return;
        m_active = active;
        Q_EMIT activeChanged();
        Q_EMIT summaryChanged();
        if (!active)
            m_pad.releaseAll(tag);
    }
    void press(PadButton button) { m_pad.press(button, tag); }
    void release(PadButton button) { m_pad.release(button, tag); }

    const InputSource tag = InputSource::phone(QUuid::createUuid());
    bool started = false;

private:
    PadState &m_pad;
    bool m_active = false;
};

} // namespace tovrin::test
