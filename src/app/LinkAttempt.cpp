#include "LinkAttempt.h"

#include "console/ConsoleFront.h"
#include "console/SysBotBase.h"
#include "model/CrossThread.h"
#include "model/PadState.h"

#include <QPointer>

namespace tovrin {

LinkCore::LinkCore(SysBotBase &console, PadState &pad, QObject *parent)
    : QObject(parent), m_console(console), m_pad(pad)
{
    // The pad re-sends its state on every ready connection; a pending reset comes before it once.
    m_padReady = std::move(m_console.onReady);
    m_console.onReady = [self = QPointer<LinkCore>(this)] {
        if (self)
            self->onReady();
    };
}

bool LinkCore::begin()
{
    m_pad.releaseEverything();
    m_pendingReset = true;
    if (m_console.host().isEmpty())
        return false;
    m_console.setEnabled(true);
    m_console.connect();
    if (m_console.status().isConnected() && m_pendingReset)
        resetNow();
    return true;
}

void LinkCore::connectTo(const std::optional<QString> &host)
{
    if (host)
        m_console.setHost(*host);
    m_console.setEnabled(true);
    m_console.connect();
}

void LinkCore::onReady()
{
    if (m_pendingReset)
        return resetNow();
    if (m_padReady)
        m_padReady();
}

void LinkCore::resetNow()
{
    m_pendingReset = false;
    m_console.resetController([] {});
    // Input that came while the link came up (a button held on a phone) outlives the reset: the
    // console gets it back at once. With nothing held the controller stays detached.
    const PadSticks sticks = m_pad.sticks();
    if (m_padReady && !(m_pad.pressed().isEmpty() && sticks.left.isCentred() && sticks.right.isCentred()))
        m_padReady();
}

LinkAttempt::LinkAttempt(LinkCore &core, ConsoleFront &console, DiscoveryOptions discovery,
    std::function<DiscoveryHints()> hints, std::chrono::milliseconds wait, QObject *parent)
    : QObject(parent),
      m_core(core),
      m_console(console),
      m_discovery(std::move(discovery)),
      m_hints(std::move(hints)),
      m_wait(wait)
{
    m_waitTimer.setInterval(poll);
}

void LinkAttempt::begin()
{
    m_wanted = true;
    const quint64 attempt = ++m_attempt;
    QMetaObject::invokeMethod(
        this, [this, attempt] { run(attempt); }, Qt::QueuedConnection);
}

void LinkAttempt::cancel()
{
    m_wanted = false;
    ++m_attempt;
    m_waitTimer.stop();
    setStep(Step::idle);
}

void LinkAttempt::run(quint64 attempt)
{
    // A quick on-off-on leaves only the last attempt running; on-off leaves none.
    if (!current(attempt))
        return;
    Q_EMIT began();
    setStep(Step::connecting);
    // Sent before anything a source does once began() is out (capture switched on), so the
    // release comes first on the pad's thread too.
    onThreadOf(&m_core, [this, attempt] {
        const bool saved = m_core.begin();
        onThreadOf(this, [this, attempt, saved] { addressChecked(attempt, saved); });
    });
}

void LinkAttempt::addressChecked(quint64 attempt, bool saved)
{
    if (!current(attempt))
        return;
    if (!saved)
        return search(attempt);
    askMoved(attempt);
    waitConnected(attempt, false, [this, attempt](bool connected) {
        if (connected)
            return setStep(Step::idle);
        if (current(attempt))
            search(attempt);
    });
}

DiscoveryHints LinkAttempt::hintsSkippingSaved() const
{
    DiscoveryHints hints = m_hints ? m_hints() : DiscoveryHints();
    // The session asks the saved address itself; a second connection would only compete with it
    // for a console that serves one client at a time.
    if (!m_console.host().isEmpty())
        hints.skip.append(m_console.host());
    return hints;
}

void LinkAttempt::askMoved(quint64 attempt)
{
    DiscoveryHints hints = hintsSkippingSaved();
    if (hints.known.isEmpty())
        return;
    hints.movedOnly = true;
    Discovery::scan(
        this,
        [this, attempt](const Discovery::Result &moved) {
            if (!moved || !current(attempt) || m_console.status().isConnected())
                return;
            Q_EMIT found(*moved);
            connectTo(moved->host);
        },
        m_discovery, std::move(hints));
}

void LinkAttempt::search(quint64 attempt)
{
    setStep(Step::searching);
    Discovery::scan(
        this,
        [this, attempt](const Discovery::Result &result) {
            if (!current(attempt))
                return;
            if (result) {
                // The saved address came through meanwhile: the search is no longer needed.
                if (!m_console.status().isConnected()) {
                    Q_EMIT found(*result);
                    connectTo(result->host);
                }
                waitConnected(attempt, true, [this](bool) { setStep(Step::idle); });
                return;
            }
            Q_EMIT notFound();
            // The session keeps retrying the saved host by itself.
            connectTo(std::nullopt);
            setStep(Step::idle);
        },
        m_discovery, hintsSkippingSaved());
}

void LinkAttempt::connectTo(const std::optional<QString> &host)
{
    onThreadOf(&m_core, [core = &m_core, host] { core->connectTo(host); });
}

void LinkAttempt::waitConnected(quint64 attempt, bool untilWait, std::function<void(bool)> done)
{
    const auto deadline = std::chrono::steady_clock::now() + m_wait;
    const auto check = [this, attempt, deadline, untilWait, done = std::move(done)] {
        if (attempt != m_attempt) {
            m_waitTimer.stop();
            return true;
        }
        const bool connected = m_console.status().isConnected();
        // Refused or unreachable: the saved address will not come through by waiting.
        const bool failed = !untilWait && m_console.status().isUnreachable();
        if (connected || failed || !m_wanted || std::chrono::steady_clock::now() >= deadline) {
            m_waitTimer.stop();
            // done may start the next wait, which replaces this very closure: call a copy.
            const auto finish = done;
            finish(connected);
            return true;
        }
        return false;
    };
    m_waitTimer.disconnect(this);
    if (check())
        return;
    connect(&m_waitTimer, &QTimer::timeout, this, check);
    m_waitTimer.start();
}

void LinkAttempt::setStep(Step step)
{
    if (step == m_step)
        return;
    m_step = step;
    Q_EMIT stepChanged();
}

} // namespace tovrin
