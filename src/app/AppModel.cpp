/*
 * Builds the application object and turns the user's actions into work for the input core. The
 * constructor makes the core first, then the fronts that mirror it on this thread, and joins the
 * services through signals. Calls in the other direction go through m_input.post, whose closures
 * touch only the InputCore they are given and values copied into them. The wish to be linked and
 * the console's last version are kept in QSettings, so a later run can reconnect and diagnose
 * before the console answers.
 */
#include "AppModel.h"

#include "IdleInhibitor.h"
#include "SessionWatch.h"
#include "keyboard/backends/PlatformCaptureBackends.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaEnum>
#include <QNetworkInterface>
#include <QPointer>
#include <QSettings>
#include <QUrl>

namespace tovrin {

using namespace Qt::StringLiterals;

namespace {

const QString linkedKey = QStringLiteral("linked");
const QString consoleVersionKey = QStringLiteral("consoleVersion");

std::unique_ptr<CaptureBackends> orPlatformBackends(std::unique_ptr<CaptureBackends> backends)
{
    return backends ? std::move(backends) : std::make_unique<PlatformCaptureBackends>();
}

// Moves the parts the input core needs out of environment, so those fields are spent afterwards.
// The constructor may still use the others, such as keyboardBackends, the buses and firewallFiles,
// in later initialisers and in its body.
InputCoreOptions inputOptions(const QSettings &settings, AppEnvironment &environment)
{
    InputCoreOptions options;
    // The core gets the file's name and format instead of this QSettings object, which the model
    // goes on using itself.
    options.settingsFile = settings.fileName();
    options.settingsFormat = settings.format();
    options.console = std::move(environment.console);
    options.phone = std::move(environment.phone);
    options.gamepads = std::move(environment.gamepads);
    options.game = environment.game;
    options.screen = environment.screen;
    options.publisher = std::move(environment.publisher);
    options.moreSources = std::move(environment.moreSources);
    return options;
}

} // namespace

AppModel::AppModel(QSettings &settings, AppEnvironment environment, QObject *parent)
    : QObject(parent),
      m_settings(settings),
      m_discoveryOptions(environment.discovery),
      m_opener(environment.opener ? std::move(environment.opener) : std::make_unique<DesktopOpener>()),
      m_input(environment.inputThread, inputOptions(settings, environment)),
      m_console(m_input.core().console),
      m_game(m_input.core().game),
      m_screen(m_input.core().screen, settings),
      m_known(settings),
      m_pad(m_input.core().pad),
      m_phone(m_input.core().phone, settings),
      m_gamepads(m_input.core().gamepads),
      m_macros(settings, m_input),
      m_health(m_console.timers().heartbeatInterval),
      m_keymap(settings),
      m_keyboard(m_pad, m_keymap, orPlatformBackends(std::move(environment.keyboardBackends))),
      m_sources {&m_keyboard, &m_phone, &m_gamepads},
      m_link(
          m_input.core().link, m_console, environment.discovery, [this] { return hints(); }, environment.linkWait),
      // pkexec goes through the opener like every other prompt, so tests never start one.
      m_permission([opener = m_opener.get()](const QString &program, const QStringList &arguments,
                       KeyboardPermission::Done done) { opener->run(program, arguments, std::move(done)); })
{
    // Written by QSettings as "true"/"false"; a hand-edited file may say 1 or 0.
    m_linked = m_settings.value(linkedKey, false).toBool();
    // The extra sources live in the core, so each gets a front here. m_moreSources owns the fronts
    // and m_sources holds plain pointers to them, which stay valid when the vector grows because
    // the fronts are on the heap. They come after the three built-in sources.
    for (InputService *source : std::as_const(m_input.core().moreSources)) {
        m_moreSources.push_back(std::make_unique<InputServiceFront>(*source));
        m_sources.append(m_moreSources.back().get());
    }

    connect(&m_link, &LinkAttempt::stepChanged, this, &AppModel::linkStepChanged);
    // Capture is turned on here and not in setLinked(), so it follows an attempt that has really
    // begun. start() reconnects without an attempt and therefore leaves capture off.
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
    // A change to "no version" leaves the saved one alone; only a change of host, below, removes
    // it.
    connect(&m_console, &ConsoleFront::versionChanged, this, [this] {
        if (m_console.version())
            m_settings.setValue(consoleVersionKey, *m_console.version());
    });
    connect(&m_console, &ConsoleFront::hostChanged, this, [this] {
        // Another console may be another build.
        m_settings.remove(consoleVersionKey);
        m_diagnosis.setKnownVersion(std::nullopt);
    });
    connect(&m_link, &LinkAttempt::found, this, &AppModel::setFound);
    // The running game's own key map plays, if it has one.
    const auto followGame = [this] { m_keymap.setGame(m_game.titleID(), m_game.name()); };
    connect(&m_game, &GameFront::gameChanged, this, followGame);
    // The signal tells only of later changes, so the state at start is applied once by hand. The
    // same goes for m_known.follow() below.
    followGame();
    connect(&m_console, &ConsoleFront::statusChanged, this, [this] {
        if (m_console.status().isConnected())
            rememberConsole();
    });
    connect(&m_console, &ConsoleFront::hostChanged, this, [this] { m_known.follow(m_console.host()); });
    m_known.follow(m_console.host());
    connect(&m_link, &LinkAttempt::notFound, this, [this] {
        setDiscoverMessage(tr("局域网里没找到游戏机。确认它醒着、连着同一个 Wi-Fi，并且启动的是装了 sys-botbase "
                              "的系统。Tovrin会继续在后台重试。"));
    });

    m_sessionWatch
        = std::make_unique<SessionWatch>(m_keyboard, environment.systemBus.value_or(QDBusConnection::systemBus()));
    m_idleInhibitor = std::make_unique<IdleInhibitor>(environment.sessionBus.value_or(QDBusConnection::sessionBus()));
    m_doctor = std::make_unique<PhoneDoctor>(
        environment.systemBus.value_or(QDBusConnection::systemBus()), std::move(environment.firewallFiles));
    connect(&m_phone, &PhoneFront::phonesChanged, this, [this] {
        if (m_phone.phones() > 0)
            m_doctor->phoneSeen();
    });
    // Without a URL the doctor is given an empty host.
    connect(&m_phone, &PhoneFront::urlChanged, this,
        [this] { m_doctor->setOfferedHost(QUrl(m_phone.url().value_or(QString())).host()); });
    // The doctor looks at the ports the server listens on, known once it has started.
    connect(&m_phone, &PhoneFront::started, this, [this] {
        m_doctor->check({m_phone.httpPort(), m_phone.webSocketPort()});
        m_doctor->setOfferedHost(QUrl(m_phone.url().value_or(QString())).host());
    });
    // The answer depends on the link and on the sources, so both are followed. m_sources must be
    // complete by now: a source added later would not be heard.
    connect(this, &AppModel::linkedChanged, this, &AppModel::updateIdleInhibition);
    for (InputService *source : std::as_const(m_sources))
        connect(source, &InputService::activeChanged, this, &AppModel::updateIdleInhibition);
}

// Members are destroyed in reverse order of declaration, and m_input is declared before the
// fronts. Left to that order, the input path would still be running while the fronts went away,
// hence the explicit stop.
AppModel::~AppModel()
{
    // Lets go of the inhibition while the bus is still there.
    m_idleInhibitor.reset();
    // The input path goes first, on its thread: nothing there may reach a front that is gone.
    m_input.stop();
}

// Works the answer out afresh on each signal, so the order in which signals arrive does not
// matter. Linked with only the phone active gives true; unlinking then gives false even if the
// phone stays active.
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

// The sources start whether or not the console is linked; only the connection depends on the saved
// wish.
void AppModel::start()
{
    for (InputService *source : std::as_const(m_sources))
        source->start();
    if (m_linked) {
        // A saved wish only reconnects: no reset, capture stays off.
        m_input.post([](InputCore &core) {
            core.console.setEnabled(true);
            core.console.connect();
        });
    }
}

// Does nothing when the wish is unchanged, so it cannot be used to retry a link that is already
// on. linkedChanged goes out before the wish is saved and before the attempt is begun or
// cancelled; its listeners see the new linked() but must not count on the rest.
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
    // The pad is released before the session is stopped, while there is still a session to carry
    // the releases.
    m_input.post([](InputCore &core) {
        core.pad.releaseEverything();
        core.console.stop();
    });
}

// One manual search runs at a time; m_discovering is the guard and is cleared before either
// outcome is handled. A search does not change the wish to be linked.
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
                setFound(*found);
                // Reconnects only a session that is already wanted.
                m_input.post([host = found->host](InputCore &core) {
                    core.console.setHost(host);
                    core.console.restart();
                });
                return;
            }
            setDiscoverMessage(
                tr("局域网里没找到。确认游戏机醒着、连着同一个 Wi-Fi，并且启动的是装了 sys-botbase 的系统。"));
        },
        m_discoveryOptions, hints());
}

DiscoveryHints AppModel::hints() const
{
    DiscoveryHints hints;
    for (const KnownConsoles::Console &console : m_known.consoles())
        hints.known.append({console.hardware, console.address});
    return hints;
}

// Looks the connected host up in the neighbour table by comparing addresses; if several entries
// match, the last one counts. With no table or no match the console is still learned, with a
// default HardwareAddress.
void AppModel::rememberConsole()
{
    const QString host = m_console.host();
    HardwareAddress hardware;
    if (m_discoveryOptions.neighbours) {
        for (const NeighbourTable::Neighbour &neighbour : m_discoveryOptions.neighbours()) {
            if (neighbour.address == host)
                hardware = neighbour.hardware;
        }
    }
    m_known.learn(host, hardware);
}

// Only a busy console gets a message. Otherwise the message is left as it is, which is none after
// discover() or a new attempt has cleared it.
void AppModel::setFound(const Discovery::Found &found)
{
    if (found.busy)
        setDiscoverMessage(
            tr("在 %1 找到了游戏机，但另一个程序正占用它：那个程序关掉后 Tovrin 就会连上").arg(found.host));
}

// An index outside the list is ignored: with three consoles, 0 to 2 are taken.
void AppModel::chooseConsole(int index)
{
    if (index < 0 || index >= m_known.consoles().size())
        return;
    applyHost(m_known.consoles()[index].address);
}

void AppModel::resetController()
{
    m_input.post([](InputCore &core) {
        core.pad.releaseEverything();
        core.console.resetController([] {});
    });
}

void AppModel::finish(std::function<void()> done)
{
    // Input still arriving (a streaming phone, a held key) would attach the controller again
    // right after the detach: stop hearing every source first.
    const auto back = [this, done = std::move(done)] { onThreadOf(this, done); };
    // m_linked is copied now, since the closure belongs to the input core. Input is closed before
    // the release, or a key arriving in between would be pressed again. When not linked there is
    // nothing to detach and done is handed back at once.
    m_input.post([linked = m_linked, back](InputCore &core) {
        core.pad.closeInput();
        core.pad.releaseEverything();
        if (linked)
            core.console.finish(back);
        else
            back();
    });
}

// Walks in from both ends. A tab, "ab", a space and a line break make five characters: begin stops
// at 1, end stays at 5 because of the line break, and "ab", the space and the break remain. A
// field of blanks only gives an empty string. Separator_Space also covers the no-break and the
// full-width space.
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
    // The comparison is made in the core, against the host in force there. A new host is set; the
    // same host is restarted if the session is enabled; the same host on a disabled session is
    // left to setLinked(true). When already linked, setLinked() returns early and this call does
    // all the work.
    m_input.post([host](InputCore &core) {
        if (host != core.console.host())
            core.console.setHost(host);
        else if (core.console.enabled())
            core.console.restart();
    });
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
    // Watching starts before the prompt, so the access is noticed however the installation ends.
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

// No message becomes an invalid QVariant, which QML sees as undefined, distinct from an empty
// string.
QVariant AppModel::discoverMessageValue() const
{
    return m_discoverMessage ? QVariant(*m_discoverMessage) : QVariant();
}

QString AppModel::report() const
{
    // In English whatever the interface's language: it is read by whoever fixes the bug.
    QString text;
    // Each entry is one line, such as "Keyboard capture: off, backend none".
    const auto line = [&text](const QString &label, const QString &value) { text += label + u": "_s + value + u'\n'; };
    line(u"Tovrin"_s, QCoreApplication::applicationVersion());
    line(u"Qt"_s, QString::fromLatin1(qVersion()));
    line(u"Session"_s,
        qEnvironmentVariable("XDG_SESSION_TYPE", u"unknown"_s) + u", desktop "_s
            + qEnvironmentVariable("XDG_CURRENT_DESKTOP", u"unknown"_s));
    line(u"Keyboard capture"_s,
        (m_keyboard.capturing() ? u"on"_s : u"off"_s) + u", backend "_s
            + (m_keyboard.backendName().isEmpty() ? u"none"_s : m_keyboard.backendName()));
    const ConsoleFront &console = m_console;
    line(u"Console"_s,
        (console.host().isEmpty() ? u"no address"_s : console.host()) + u", port "_s
            + QString::number(SysBotBase::consolePort) + u", link "_s + (m_linked ? u"on"_s : u"off"_s));
    line(u"Console status"_s,
        QString::fromLatin1(QMetaEnum::fromType<ConsoleStatus::Kind>().valueToKey(int(console.status().kind())))
            + (console.status().message().isEmpty() ? QString() : u" ("_s + console.status().message() + u')'));
    // Prefers the version the console gave in this session, then the remembered one, then
    // "unknown".
    line(u"sys-botbase"_s, console.version().value_or(m_diagnosis.knownVersion().value_or(u"unknown"_s)));
    line(u"Link cause"_s,
        QString::fromLatin1(QMetaEnum::fromType<LinkDiagnosis::Cause>().valueToKey(int(m_diagnosis.cause()))));
    QStringList trips;
    for (int ms : m_health.history())
        trips << QString::number(ms);
    line(u"Round trips, last minute (ms)"_s, trips.isEmpty() ? u"none"_s : trips.join(u' '));
    line(u"Phone page"_s, m_phone.url().value_or(u"no LAN address"_s));
    line(u"Phone ports"_s,
        u"HTTP %1, WebSocket %2, %3 phone(s) connected"_s.arg(m_phone.httpPort())
            .arg(m_phone.webSocketPort())
            .arg(m_phone.phones()));
    QStringList addresses;
    for (const QHostAddress &address : QNetworkInterface::allAddresses()) {
        if (!address.isLoopback())
            addresses << address.toString();
    }
    line(u"This computer's addresses"_s, addresses.isEmpty() ? u"none"_s : addresses.join(u", "_s));
    // The doctor's text is appended as it comes, with no label or line break added, so it has to
    // bring its own.
    text += m_doctor->reportText();
    for (const InputService *source : m_sources)
        line(source->displayName(), source->summary());
    return text;
}

void AppModel::copyReport() const
{
    if (QClipboard *clipboard = QGuiApplication::clipboard())
        clipboard->setText(report());
}

} // namespace tovrin
