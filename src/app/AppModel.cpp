#include "AppModel.h"

#include "IdleInhibitor.h"
#include "SessionWatch.h"
#include "keyboard/backends/PlatformCaptureBackends.h"
#include "phone/AvahiPublisher.h"

#include <QPointer>
#include <QSettings>

namespace tovrin {

namespace {

const QString linkedKey = QStringLiteral("linked");
const QString consoleVersionKey = QStringLiteral("consoleVersion");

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
      m_discoveryOptions(environment.discovery),
      m_opener(environment.opener ? std::move(environment.opener) : std::make_unique<DesktopOpener>()),
      m_console(settings, std::move(environment.console)),
      m_health(m_console.timers().heartbeatInterval),
      m_keymap(settings),
      m_pad(m_console),
      m_keyboard(m_pad, m_keymap, orPlatformBackends(std::move(environment.keyboardBackends))),
      m_phone(m_pad, orPlatformPublisher(std::move(environment.publisher)), std::move(environment.phone)),
      m_gamepads(m_pad, settings, std::move(environment.gamepads)),
      m_sources {&m_keyboard, &m_phone, &m_gamepads},
      m_link(m_console, m_pad, std::move(environment.discovery), environment.linkWait),
      // pkexec goes through the opener like every other prompt, so tests never start one.
      m_permission([opener = m_opener.get()](const QString &program, const QStringList &arguments,
                       KeyboardPermission::Done done) { opener->run(program, arguments, std::move(done)); })
{
    // Written by QSettings as "true"/"false"; a hand-edited file may say 1 or 0.
    m_linked = m_settings.value(linkedKey, false).toBool();
    for (const auto &make : environment.moreSources)
        m_sources.append(make(m_pad, this));

    connect(&m_link, &LinkAttempt::stepChanged, this, &AppModel::linkStepChanged);
    connect(&m_link, &LinkAttempt::began, this, [this] {
        setDiscoverMessage(std::nullopt);
        m_keyboard.setCapturing(true);
    });
    m_health.attach(m_console);
    // The console's last version says whether it serves one program at a time, also before it
    // answers in this run.
    if (const QString version = m_settings.value(consoleVersionKey).toString(); !version.isEmpty())
        m_diagnosis.setKnownVersion(version);
    m_diagnosis.attach(m_console);
    connect(&m_console, &SysBotBase::versionChanged, this, [this] {
        if (m_console.version())
            m_settings.setValue(consoleVersionKey, *m_console.version());
    });
    connect(&m_console, &SysBotBase::hostChanged, this, [this] {
        // Another console may be another build.
        m_settings.remove(consoleVersionKey);
        m_diagnosis.setKnownVersion(std::nullopt);
    });
    connect(&m_link, &LinkAttempt::notFound, this, [this] {
        setDiscoverMessage(tr("局域网里没找到游戏机。确认它醒着、连着同一个 Wi-Fi，并且启动的是装了 sys-botbase "
                              "的系统。Tovrin会继续在后台重试。"));
    });

    m_sessionWatch
        = std::make_unique<SessionWatch>(m_keyboard, environment.systemBus.value_or(QDBusConnection::systemBus()));
    m_idleInhibitor = std::make_unique<IdleInhibitor>(environment.sessionBus.value_or(QDBusConnection::sessionBus()));
    connect(this, &AppModel::linkedChanged, this, &AppModel::updateIdleInhibition);
    for (InputService *source : std::as_const(m_sources))
        connect(source, &InputService::activeChanged, this, &AppModel::updateIdleInhibition);
}

AppModel::~AppModel()
{
    // Lets go of the inhibition while the bus is still there.
    m_idleInhibitor.reset();
}

void AppModel::updateIdleInhibition()
{
    m_idleInhibitor->setWanted(m_linked
        && std::any_of(
            m_sources.cbegin(), m_sources.cend(), [](const InputService *source) { return source->active(); }));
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
    for (InputService *source : std::as_const(m_sources))
        source->start();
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

    if (on)
        return m_link.begin();
    // Any attempt's waits and scan results no longer count.
    m_link.cancel();
    m_keyboard.setCapturing(false);
    m_pad.releaseEverything();
    m_console.stop();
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

void AppModel::watchPermission()
{
    m_keyboard.watchTrust();
}

void AppModel::installPermission()
{
    m_keyboard.watchTrust();
    m_permission.install();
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
