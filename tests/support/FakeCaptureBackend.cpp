/*
 * Passes hand-fed keys through modifier tracking, the policy, the sink and the press routing, in
 * that order. FakeCaptureBackends hands ownership of new backends to its caller and keeps only a
 * QPointer for the test.
 */
#include "FakeCaptureBackend.h"

using namespace Qt::StringLiterals;

namespace tovrin {

FakeCaptureBackend::FakeCaptureBackend(bool systemWide, bool startSucceeds, QObject *parent)
    : CaptureBackend(parent), m_systemWide(systemWide), m_startSucceeds(startSucceeds)
{ }

QString FakeCaptureBackend::name() const
{
    return u"fake"_s;
}

bool FakeCaptureBackend::start(Sink sink)
{
    if (!m_startSucceeds || m_started)
        return false;
    m_sink = std::move(sink);
    m_started = true;
    return true;
}

void FakeCaptureBackend::setPolicy(const CapturePolicy &policy)
{
    m_policy = policy;
    ++m_policyUpdates;
}

bool FakeCaptureBackend::key(quint16 keyCode, KeyEvent::Kind kind)
{
    // Tracked before the started check, so a modifier pressed ahead of start() still counts for
    // later keys.
    const auto event = m_modifiers.track(keyCode, kind);
    if (!m_started || !event)
        return false;
    // A system-wide backend decides before the event is seen, like a grab.
    const bool planned = m_systemWide && m_policy.swallowsAtGrab(*event);
    // Called in both modes, but a system-wide backend ignores the answer: the plan was made
    // beforehand, so a policy the sink sets now affects only later keys.
    const bool answer = m_sink(*event);
    return m_routing.route(*event, m_systemWide ? planned : answer);
}

void FakeCaptureBackend::loseKeyboard()
{
    m_modifiers.reset();
    m_routing.reset();
    Q_EMIT keyboardLost();
}

void FakeCaptureBackend::fail()
{
    // Cleared before the signal, so a handler may call start() again.
    m_started = false;
    Q_EMIT failed();
}

void FakeCaptureBackend::setHeldElsewhere(bool held)
{
    if (m_held == held)
        return;
    m_held = held;
    Q_EMIT heldElsewhereChanged();
}

std::unique_ptr<CaptureBackend> FakeCaptureBackends::createSystemWide()
{
    ++systemWideCreated;
    auto backend = std::make_unique<FakeCaptureBackend>(true, systemWideStarts);
    systemWide = backend.get();
    return backend;
}

std::unique_ptr<CaptureBackend> FakeCaptureBackends::createFocusOnly()
{
    if (!hasFocusOnly)
        return nullptr;
    auto backend = std::make_unique<FakeCaptureBackend>(false, true);
    focusOnly = backend.get();
    return backend;
}

} // namespace tovrin
