#include "KeyboardCapture.h"

#include "KeyMap.h"
#include "model/PadInput.h"

namespace tovrin {

KeyboardCapture::KeyboardCapture(
    PadInput &pad, KeyMap &keymap, std::unique_ptr<CaptureBackends> backends, QObject *parent)
    : InputService(parent),
      m_keymap(keymap),
      m_backends(std::move(backends)),
      m_core(keymap, pad),
      m_policy(CapturePolicy::of(keymap, false, false)),
      m_trusted(m_backends->systemWideUsable())
{
    connect(this, &KeyboardCapture::capturingChanged, this, &InputService::enabledChanged);
    connect(this, &KeyboardCapture::capturingChanged, this, &InputService::activeChanged);
    m_trustTimer.setInterval(trustPollInterval);
    connect(&m_trustTimer, &QTimer::timeout, this, &KeyboardCapture::pollTrust);
    connect(&keymap, &KeyMap::playingChanged, this, &KeyboardCapture::updatePolicy);
    connect(&keymap, &KeyMap::revisionChanged, this, [this] { m_core.syncRevision(); });
    // Another game's map plays once no key is held: until then each key keeps its action.
    connect(&keymap, &KeyMap::gameChanged, this, &KeyboardCapture::adoptWhenFree);
    connect(&keymap, &KeyMap::toggleKeyChanged, this, &KeyboardCapture::updatePolicy);
    connect(&keymap, &KeyMap::toggleModifiersChanged, this, &KeyboardCapture::updatePolicy);
}

QString KeyboardCapture::displayName() const
{
    return tr("键盘");
}

KeyboardCapture::~KeyboardCapture()
{
    // Backends may still call the sink while they shut down; nothing of ours may run by then.
    if (m_tap)
        m_tap->disconnect(this);
    if (m_localMonitor)
        m_localMonitor->disconnect(this);
    m_tap.reset();
    m_localMonitor.reset();
}

void KeyboardCapture::start()
{
    if (m_started)
        return;
    m_started = true;

    m_localMonitor = m_backends->createFocusOnly();
    if (m_localMonitor) {
        m_localMonitor->setPolicy(m_policy);
        // While the tap runs it does all the work; our own windows' events just pass.
        const bool started = m_localMonitor->start(
            [this](const KeyEvent &event) { return m_tap || m_paused ? false : process(event); });
        if (started) {
            // Key releases are not seen once another application is in front.
            connect(m_localMonitor.get(), &CaptureBackend::keyboardLost, this, [this] {
                if (!m_tap)
                    m_core.reset();
            });
        } else {
            m_localMonitor.reset();
        }
    }

    if (m_paused)
        return;
    if (m_trusted)
        installTap();
    else
        watchTrust();
}

void KeyboardCapture::setPaused(Pause reason, bool paused)
{
    const quint8 before = m_paused;
    m_paused = paused ? quint8(m_paused | quint8(reason)) : quint8(m_paused & ~quint8(reason));
    if (bool(before) == bool(m_paused))
        return;
    if (m_paused) {
        m_trustTimer.stop();
        if (m_tap) {
            m_tap->disconnect(this);
            // Destroyed here and now: the keyboards are the compositor's before this returns.
            m_tap.reset();
            Q_EMIT tapChanged();
        }
        // Releases of the keys held now will not reach us.
        m_core.reset();
        updateHeldElsewhere();
    } else if (m_started) {
        if (m_trusted)
            installTap();
        else
            watchTrust();
    }
    Q_EMIT pausedChanged();
}

void KeyboardCapture::installTap()
{
    if (m_tap || m_paused)
        return;
    std::unique_ptr<CaptureBackend> backend = m_backends->createSystemWide();
    if (backend) {
        backend->setPolicy(m_policy);
        if (backend->start([this](const KeyEvent &event) { return process(event); })) {
            m_tap = std::move(backend);
            // Queued: the backend may fail from inside its own event handling.
            connect(m_tap.get(), &CaptureBackend::failed, this, &KeyboardCapture::dropTap, Qt::QueuedConnection);
            connect(m_tap.get(), &CaptureBackend::keyboardLost, this, [this] { m_core.reset(); });
            connect(m_tap.get(), &CaptureBackend::heldElsewhereChanged, this, &KeyboardCapture::updateHeldElsewhere);
            m_trustTimer.stop();
            // Whatever came through our own windows is dropped.
            m_core.reset();
            Q_EMIT tapChanged();
            updateHeldElsewhere();
            return;
        }
    }
    setTrusted(false);
    watchTrust();
}

void KeyboardCapture::dropTap()
{
    if (!m_tap)
        return;
    m_tap->disconnect(this);
    // It may be inside its own signal emission.
    m_tap.release()->deleteLater();
    // Releases of the keys it saw down will never arrive.
    m_core.reset();
    Q_EMIT tapChanged();
    updateHeldElsewhere();
    setTrusted(false);
    watchTrust();
}

void KeyboardCapture::updateHeldElsewhere()
{
    const bool held = m_tap && m_tap->heldElsewhere();
    if (held == m_heldElsewhere)
        return;
    m_heldElsewhere = held;
    // What the keyboard held before the other program took it will never come up here.
    if (held)
        m_core.reset();
    Q_EMIT heldElsewhereChanged();
}

void KeyboardCapture::watchTrust()
{
    if (!m_paused)
        m_trustTimer.start();
}

void KeyboardCapture::pollTrust()
{
    if (m_paused)
        return;
    setTrusted(m_backends->systemWideUsable());
    if (!m_trusted)
        return;
    m_trustTimer.stop();
    // A failure clears trusted and starts the poll again, so the attempt repeats every second.
    installTap();
}

void KeyboardCapture::setTrusted(bool trusted)
{
    if (m_trusted == trusted)
        return;
    m_trusted = trusted;
    Q_EMIT trustedChanged();
}

void KeyboardCapture::setCapturing(bool capturing)
{
    if (m_core.capturing() == capturing)
        return;
    m_core.setCapturing(capturing);
    updatePolicy();
    Q_EMIT capturingChanged();
}

void KeyboardCapture::setRecording(bool recording)
{
    if (m_core.recording() == recording)
        return;
    m_core.setRecording(recording);
    updatePolicy();
    Q_EMIT recordingChanged();
}

bool KeyboardCapture::process(const KeyEvent &event)
{
    // A key that goes down after the last one came up plays the map that is wanted by now.
    adoptWhenFree();
    const bool wasCapturing = m_core.capturing();
    const bool swallow = m_core.handle(event);
    if (m_core.capturing() != wasCapturing) {
        updatePolicy();
        Q_EMIT capturingChanged();
    }
    adoptWhenFree();
    return swallow;
}

void KeyboardCapture::adoptWhenFree()
{
    if (m_keymap.adoptionPending() && m_core.held().isEmpty())
        m_keymap.adoptGameMap();
}

void KeyboardCapture::updatePolicy()
{
    CapturePolicy policy = CapturePolicy::of(m_keymap, m_core.capturing(), m_core.recording());
    if (policy == m_policy)
        return;
    m_policy = std::move(policy);
    if (m_tap)
        m_tap->setPolicy(m_policy);
    if (m_localMonitor)
        m_localMonitor->setPolicy(m_policy);
}

QString KeyboardCapture::backendName() const
{
    return m_tap ? m_tap->name() : QString();
}

} // namespace tovrin
