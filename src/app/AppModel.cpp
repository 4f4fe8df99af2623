#include "AppModel.h"

#include "IdleInhibitor.h"
#include "SessionWatch.h"
#include "keyboard/backends/PlatformCaptureBackends.h"
#include "phone/AvahiPublisher.h"
#ifdef TOVRIN_HAVE_EVDEV
#include "keyboard/backends/evdev/KeyboardPermission.h"
#endif

#include <QPointer>
#include <QSettings>

namespace tovrin {

namespace {

const QString linkedKey = QStringLiteral("linked");

std::unique_ptr<DnsSdPublisher> orPlatformPublisher(std::unique_ptr<DnsSdPublisher> publisher)
{
    return publisher ? std::move(publisher) : std::make_unique<AvahiPublisher>();
}

std::unique_ptr<CaptureBackends> orPlatformBackends(std::unique_ptr<CaptureBackends> backends)
{
    return backends ? std::move(backends) : std::make_unique<PlatformCaptureBackends>();
}

} // namespace

AppModel::AppModel(QSettings &settings, AppEnvironment environment, QObject *parent)
    : QObject(parent),
      m_settings(settings),
      m_discoveryOptions(std::move(environment.discovery)),
      m_linkWait(environment.linkWait),
      m_opener(environment.opener ? std::move(environment.opener) : std::make_unique<DesktopOpener>()),
      m_console(settings, std::move(environment.console)),
      m_keymap(settings),
      m_pad(m_console),
      m_keyboard(m_pad, m_keymap, orPlatformBackends(std::move(environment.keyboardBackends))),
      m_phone(m_pad, orPlatformPublisher(std::move(environment.publisher)), std::move(environment.phone)),
      m_gamepads(m_pad, settings, std::move(environment.gamepads))
{
    // Written by QSettings as "true"/"false"; a hand-edited file may say 1 or 0.
    m_linked = m_settings.value(linkedKey, false).toBool();

    // The pad re-sends its state on every ready connection; a pending reset comes before it once.
    m_padReady = std::move(m_console.onReady);
    m_console.onReady = [self = QPointer<AppModel>(this)] {
        if (self)
            self->onReady();
    };

    m_waitTimer.setInterval(linkPoll);

    m_sessionWatch
        = std::make_unique<SessionWatch>(m_keyboard, environment.systemBus.value_or(QDBusConnection::systemBus()));
    m_idleInhibitor = std::make_unique<IdleInhibitor>(environment.sessionBus.value_or(QDBusConnection::sessionBus()));
    const auto playing = [this] {
        const int gamepads = m_gamepads.enabled() ? m_gamepads.count() : 0;
        m_idleInhibitor->setWanted(
            IdleInhibitor::inPlay(m_linked, m_keyboard.capturing(), m_phone.phones() + gamepads));
    };
    connect(this, &AppModel::linkedChanged, this, playing);
    connect(&m_keyboard, &KeyboardCapture::capturingChanged, this, playing);
    connect(&m_phone, &PhoneServer::phonesChanged, this, playing);
    connect(&m_gamepads, &GamepadService::controllersChanged, this, playing);
    connect(&m_gamepads, &GamepadService::enabledChanged, this, playing);

#ifdef TOVRIN_HAVE_EVDEV
    // pkexec goes through the opener like every other prompt, so tests never start one.
    m_keyboardPermission = new KeyboardPermission(
        [opener = m_opener.get()](const QString &program, const QStringList &arguments, KeyboardPermission::Done done) {
            opener->run(program, arguments, std::move(done));
        },
        this);
    connect(m_keyboardPermission, &KeyboardPermission::busyChanged, this, &AppModel::installingPermissionChanged);
    connect(m_keyboardPermission, &KeyboardPermission::finished, this, [this](bool, const QString &message) {
        if (message == m_permissionMessage)
            return;
        m_permissionMessage = message;
        Q_EMIT permissionMessageChanged();
    });
#endif
}

AppModel::~AppModel()
{
    // Lets go of the inhibition while the bus is still there.
    m_idleInhibitor.reset();
}

void AppModel::setTab(MainTab tab)
{
    if (tab == m_tab)
        return;
    m_tab = tab;
    Q_EMIT tabChanged();
}

void AppModel::start()
{
    m_keyboard.start();
    m_phone.start();
    m_gamepads.start();
    if (m_linked) {
        // A saved wish only reconnects: no reset, capture stays off.
        m_console.setEnabled(true);
        m_console.connect();
    }
}

void AppModel::setLinked(bool on)
{
    if (on == m_linked)
        return;
    m_linked = on;
    Q_EMIT linkedChanged();
    m_settings.setValue(linkedKey, on);

    // Either way, any earlier attempt's waits and scan results no longer count.
    const quint64 attempt = ++m_attempt;
    if (on) {
        QMetaObject::invokeMethod(
            this, [this, attempt] { link(attempt); }, Qt::QueuedConnection);
        return;
    }
    m_waitTimer.stop();
    setLinkStep(LinkStep::idle);
    m_keyboard.setCapturing(false);
    m_pad.releaseEverything();
    m_console.stop();
}

void AppModel::link(quint64 attempt)
{
    // A quick on-off-on leaves only the last attempt running; on-off leaves none.
    if (!current(attempt) || !m_linked)
        return;
    setDiscoverMessage(std::nullopt);
    m_pad.releaseEverything();
    m_pendingReset = true;
    m_keyboard.setCapturing(true);
    setLinkStep(LinkStep::connecting);

    if (m_console.host().isEmpty())
        return search(attempt);

    m_console.setEnabled(true);
    m_console.connect();
    if (m_console.status() == ConsoleStatus::connected() && m_pendingReset)
        resetNow();
    waitConnected(attempt, [this, attempt](bool connected) {
        if (connected)
            return setLinkStep(LinkStep::idle);
        if (m_linked)
            search(attempt);
    });
}

void AppModel::search(quint64 attempt)
{
    setLinkStep(LinkStep::searching);
    Discovery::scan(
        this,
        [this, attempt](const Discovery::Result &found) {
            if (!current(attempt) || !m_linked)
                return;
            if (found) {
                m_console.setHost(*found);
                m_console.setEnabled(true);
                m_console.connect();
                waitConnected(attempt, [this](bool) { setLinkStep(LinkStep::idle); });
                return;
            }
            setDiscoverMessage(tr("局域网里没找到游戏机。确认它醒着、连着同一个 Wi-Fi，并且启动的是装了 sys-botbase "
                                  "的系统。Tovrin会继续在后台重试。"));
            // The session keeps retrying the saved host by itself.
            m_console.setEnabled(true);
            m_console.connect();
            setLinkStep(LinkStep::idle);
        },
        m_discoveryOptions);
}

void AppModel::waitConnected(quint64 attempt, std::function<void(bool)> done)
{
    const auto deadline = std::chrono::steady_clock::now() + m_linkWait;
    const auto check = [this, attempt, deadline, done = std::move(done)] {
        if (!current(attempt)) {
            m_waitTimer.stop();
            return true;
        }
        const bool connected = m_console.status() == ConsoleStatus::connected();
        if (connected || !m_linked || std::chrono::steady_clock::now() >= deadline) {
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

void AppModel::discover()
{
    if (m_discovering)
        return;
    setDiscovering(true);
    setDiscoverMessage(std::nullopt);
    Discovery::scan(
        this,
        [this](const Discovery::Result &found) {
            setDiscovering(false);
            if (found) {
                m_console.setHost(*found);
                // Reconnects only a session that is already wanted.
                m_console.restart();
                return;
            }
            setDiscoverMessage(
                tr("局域网里没找到。确认游戏机醒着、连着同一个 Wi-Fi，并且启动的是装了 sys-botbase 的系统。"));
        },
        m_discoveryOptions);
}

void AppModel::resetController()
{
    m_pad.releaseEverything();
    m_console.resetController([] {});
}

QString AppModel::trimmedHost(const QString &field)
{
    const auto isFieldSpace = [](QChar c) { return c == u'\t' || c.category() == QChar::Separator_Space; };
    qsizetype begin = 0;
    qsizetype end = field.size();
    while (begin < end && isFieldSpace(field[begin]))
        ++begin;
    while (end > begin && isFieldSpace(field[end - 1]))
        --end;
    return field.mid(begin, end - begin);
}

void AppModel::applyHost(const QString &field)
{
    const QString host = trimmedHost(field);
    if (host.isEmpty())
        return;
    if (host != m_console.host())
        m_console.setHost(host);
    else if (m_console.enabled())
        m_console.restart();
    setLinked(true);
}

void AppModel::openNetworkSettings()
{
    if (const auto command = m_opener->networkSettings())
        m_opener->launch(command->program, command->arguments);
}

bool AppModel::installingPermission() const
{
#ifdef TOVRIN_HAVE_EVDEV
    return m_keyboardPermission && m_keyboardPermission->busy();
#else
    return false;
#endif
}

void AppModel::watchPermission()
{
    m_keyboard.watchTrust();
}

void AppModel::installPermission()
{
    m_keyboard.watchTrust();
#ifdef TOVRIN_HAVE_EVDEV
    if (m_keyboardPermission)
        m_keyboardPermission->install();
#endif
}

void AppModel::onReady()
{
    if (m_pendingReset)
        return resetNow();
    if (m_padReady)
        m_padReady();
}

void AppModel::resetNow()
{
    m_pendingReset = false;
    m_console.resetController([] {});
    // Input that came while the link came up (a button held on a phone) outlives the reset: the
    // console gets it back at once. With nothing held the controller stays detached.
    const PadSticks sticks = m_pad.sticks();
    if (m_padReady && !(m_pad.pressed().isEmpty() && sticks.left.isCentred() && sticks.right.isCentred()))
        m_padReady();
}

void AppModel::setLinkStep(LinkStep step)
{
    if (step == m_linkStep)
        return;
    m_linkStep = step;
    Q_EMIT linkStepChanged();
}

void AppModel::setDiscovering(bool discovering)
{
    if (discovering == m_discovering)
        return;
    m_discovering = discovering;
    Q_EMIT discoveringChanged();
}

void AppModel::setDiscoverMessage(const std::optional<QString> &message)
{
    if (message == m_discoverMessage)
        return;
    m_discoverMessage = message;
    Q_EMIT discoverMessageChanged();
}

QVariant AppModel::discoverMessageValue() const
{
    return m_discoverMessage ? QVariant(*m_discoverMessage) : QVariant();
}

} // namespace tovrin
