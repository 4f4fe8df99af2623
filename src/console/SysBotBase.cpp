#include "SysBotBase.h"

#include "ConsoleAddress.h"
#include "ConsoleLog.h"
#include "model/PadButton.h"
#include "model/PadState.h"

#include <QDir>
#include <QFile>
#include <QSettings>

#include <cerrno>

namespace tovrin {

// Connection state changes are debug-level noise unless asked for (QT_LOGGING_RULES).

namespace {

const QString hostKey = QStringLiteral("switchHost");

const char *stateName(TcpConnection::State state)
{
    switch (state) {
    case TcpConnection::State::setup:
        return "setup";
    case TcpConnection::State::preparing:
        return "preparing";
    case TcpConnection::State::ready:
        return "ready";
    case TcpConnection::State::failed:
        return "failed";
    case TcpConnection::State::cancelled:
        return "cancelled";
    }
    return "unknown";
}

} // namespace

SysBotBase::SysBotBase(QSettings &settings, Options options, QObject *parent)
    : QObject(parent), m_settings(settings), m_options(std::move(options)), m_lines(maxPartialLine)
{
    if (m_settings.contains(hostKey))
        m_host = bareHost(m_settings.value(hostKey).toString());
    else
        m_host = bareHost(
            ventorHost(m_options.homePath.isEmpty() ? QDir::homePath() : m_options.homePath).value_or(QString()));

    m_retry.setSingleShot(true);
    m_retry.setInterval(retryDelay);
    QObject::connect(&m_retry, &QTimer::timeout, this, &SysBotBase::connect);
    m_heartbeat.setInterval(heartbeatInterval);
    QObject::connect(&m_heartbeat, &QTimer::timeout, this, &SysBotBase::onHeartbeat);
}

SysBotBase::~SysBotBase()
{
    // Nothing may call back into a half-destroyed session.
    if (m_conn)
        m_conn->disconnect(this);
}

std::optional<QString> SysBotBase::ventorHost(const QString &homePath)
{
    QFile file(QDir(homePath).filePath(QStringLiteral(".config/ventor/host")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A host name is short; a huge file is not a host file.
    const QString text = QString::fromUtf8(file.read(4096)).trimmed();
    if (text.isEmpty())
        return std::nullopt;
    return text;
}

QString SysBotBase::notAnswering()
{
    return tr("游戏机没有响应（可能已休眠）");
}

QString SysBotBase::describe(const ConnectionError &error)
{
    if (error.isPosix(ENETDOWN) || error.isPosix(ENETUNREACH) || error.isPosix(EHOSTUNREACH))
        return tr("连不到游戏机：确认电脑和游戏机连着同一个 Wi-Fi");
    if (error.isPosix(ETIMEDOUT))
        return tr("连接超时：游戏机可能休眠或不在这个网络");
    if (error.isPosix(ECONNREFUSED))
        return tr("连接被拒绝：sys-botbase 没在运行");
    return error.text;
}

QString SysBotBase::bareHost(const QString &text) const
{
    // The console's own port may be written along; another one is kept, so the user sees it.
    const ConsoleAddress address = ConsoleAddress::parse(text);
    return !address.port || *address.port == m_options.port ? address.host : text;
}

void SysBotBase::setHost(const QString &typed)
{
    const QString host = bareHost(typed);
    if (host == m_host)
        return;
    m_host = host;
    m_resyncWhenAnswered = false;
    Q_EMIT hostChanged();
    m_settings.setValue(hostKey, m_host);
    if (m_enabled) {
        teardown();
        setStatus(Status::connecting());
        connect();
    }
}

void SysBotBase::setEnabled(bool enabled)
{
    if (enabled == m_enabled)
        return;
    m_enabled = enabled;
    Q_EMIT enabledChanged();
}

void SysBotBase::restart()
{
    if (!m_enabled)
        return;
    teardown();
    setStatus(Status::connecting());
    connect();
}

void SysBotBase::connect()
{
    if (!m_enabled || m_conn)
        return;
    if (m_host.isEmpty()) {
        setStatus(Status::unreachable(tr("还没有设置游戏机地址")));
        return;
    }
    const ConsoleAddress address = ConsoleAddress::parse(m_host);
    if (address.port) {
        setStatus(Status::unreachable(
            tr("地址里的端口 %1 不对：sys-botbase 只用 %2 端口，去掉端口再试").arg(*address.port).arg(m_options.port)));
        return;
    }
    const quint64 g = ++m_generation;
    TcpConnection::Options options;
    options.connectTimeoutMs = int(connectTimeout.count());
    options.sendBufferBytes = sendBufferBytes;
    m_conn = new TcpConnection(address.host, m_options.port, options, this);
    // While retrying, the last failure stays on screen until a connection is ready.
    if (m_status.kind() != Status::Kind::unreachable)
        setStatus(Status::connecting());
    QObject::connect(m_conn, &TcpConnection::stateChanged, this,
        [this, g](TcpConnection::State state, const ConnectionError *error) { handle(state, error, g); });
    m_conn->start();
}

void SysBotBase::handle(TcpConnection::State state, const ConnectionError *error, quint64 g)
{
    if (g != m_generation)
        return;
    qCDebug(lcConsole, "%s state %s", qUtf8Printable(m_host), stateName(state));
    if (state == TcpConnection::State::failed)
        return fail(describe(*error));
    if (state != TcpConnection::State::ready)
        return;

    setStatus(Status::connected());
    if (m_conn)
        receive(g);
    startHeartbeat();
    // Other tools may have left the console echoing every line (replies would then be matched to
    // the wrong queries) and pausing 50 ms between lines (stick moves would arrive seconds late).
    // Both settings are global to the console until it restarts.
    send("configure echoCommands 0");
    send("configure mainLoopSleepTime 0");
    if (onReady)
        onReady();
    request("getVersion", [this](const std::optional<QString> &reply) { setVersion(reply); });
    request("getTitleID", [this](const std::optional<QString> &reply) { setTitleID(reply); });
}

void SysBotBase::receive(quint64 g)
{
    if (!m_conn)
        return;
    m_conn->receive(readMax, [this, g](const QByteArray &data, bool eof, const ConnectionError *error) {
        if (g != m_generation)
            return;
        if (!data.isEmpty()) {
            m_lines.append(data);
            drainLines();
            if (g != m_generation)
                return;
        }
        if (error)
            fail(describe(*error));
        else if (eof)
            fail(tr("游戏机断开了连接"));
        else
            receive(g);
    });
}

void SysBotBase::drainLines()
{
    const quint64 g = m_generation;
    while (const std::optional<QString> line = m_lines.next()) {
        if (m_waiters.isEmpty()) {
            if (++m_unasked > maxUnaskedLines)
                return fail(tr("游戏机发来大量没有请求的回复：这个端口上可能不是 sys-botbase"));
            continue;
        }
        const Reply reply = m_waiters.takeFirst();
        reply(*line);
        // A reply handler may have torn the connection down, buffer and all.
        if (g != m_generation)
            return;
    }
}

void SysBotBase::request(QByteArrayView command, Reply reply)
{
    if (m_status.kind() != Status::Kind::connected) {
        reply(std::nullopt);
        return;
    }
    m_waiters.append(std::move(reply));
    send(command);
}

void SysBotBase::send(QByteArrayView line)
{
    if (m_status.kind() != Status::Kind::connected || !m_conn || m_stalled)
        return;
    QByteArray framed;
    framed.reserve(line.size() + 2);
    framed.append(line).append("\r\n");
    m_conn->write(framed);
    if (m_conn->queuedWrites() > maxQueuedLines)
        stalled();
}

void SysBotBase::stalled()
{
    // Input that waits for a console that stopped reading would reach it seconds late: drop it,
    // and replace the connection; the next one starts from the whole state. Not from inside send(),
    // which must never call back into its caller.
    m_stalled = true;
    QMetaObject::invokeMethod(
        this,
        [this, g = m_generation] {
            if (g == m_generation)
                fail(notAnswering(), true);
        },
        Qt::QueuedConnection);
}

void SysBotBase::startHeartbeat()
{
    m_heartbeat.start();
}

void SysBotBase::onHeartbeat()
{
    if (m_status.kind() != Status::Kind::connected)
        return;
    if (m_heartbeatPending)
        return fail(notAnswering(), true);
    m_heartbeatPending = true;
    m_unasked = 0;
    request("getTitleID", [this](const std::optional<QString> &reply) {
        if (!reply)
            return;
        m_heartbeatPending = false;
        setTitleID(reply);
        // What the last connection left unread has been handled by now, possibly after this
        // connection's first resync: write the whole state once more.
        if (std::exchange(m_resyncWhenAnswered, false) && onReady)
            onReady();
    });
}

void SysBotBase::fail(const QString &message, bool unresponsive)
{
    qCInfo(lcConsole, "%s failed: %s", qUtf8Printable(m_host), qUtf8Printable(message));
    if (unresponsive && m_status.kind() == Status::Kind::connected)
        m_resyncWhenAnswered = true;
    teardown(Close::discardUnsent);
    if (m_enabled) {
        setStatus(Status::unreachable(message));
        m_retry.start();
    } else {
        setStatus(Status::idle());
    }
}

void SysBotBase::teardown(Close close)
{
    ++m_generation;
    m_retry.stop();
    m_heartbeat.stop();
    m_heartbeatPending = false;
    m_stalled = false;
    m_unasked = 0;
    if (m_conn) {
        m_conn->disconnect(this);
        if (close == Close::discardUnsent)
            m_conn->abort();
        else
            m_conn->cancel();
        // It may be the one reporting right now.
        m_conn->deleteLater();
        m_conn = nullptr;
    }
    m_lines.clear();
    // Every query hears back exactly once, oldest first.
    const QList<Reply> waiters = std::exchange(m_waiters, {});
    for (const Reply &reply : waiters)
        reply(std::nullopt);
    if (m_status.kind() == Status::Kind::connected)
        setStatus(Status::connecting());
}

void SysBotBase::stop()
{
    setEnabled(false);
    if (m_status.kind() == Status::Kind::connected && m_conn) {
        // The connection stays up until the detach has left, so lines sent meanwhile follow it.
        const quint64 g = m_generation;
        m_conn->write("detachController\r\n", [this, g] {
            if (g != m_generation || m_enabled)
                return;
            teardown();
            setStatus(Status::idle());
        });
        return;
    }
    teardown();
    setStatus(Status::idle());
}

void SysBotBase::resetController(std::function<void()> then)
{
    // The console keeps held buttons through a detach and brings them back on the next attach:
    // let go of everything first.
    for (PadButton button : allPadButtons) {
        const PadState::ButtonCommand line = PadState::buttonCommand(false, button);
        send(QByteArrayView(line.data(), line.size()));
    }
    for (StickSide side : allStickSides)
        send(PadState::stickCommand(side, {}));
    send("detachController");
    QTimer::singleShot(resetDelay, this, std::move(then));
}

void SysBotBase::setStatus(const Status &status)
{
    if (status == m_status)
        return;
    m_status = status;
    Q_EMIT statusChanged();
}

void SysBotBase::setVersion(const std::optional<QString> &version)
{
    if (version == m_version)
        return;
    m_version = version;
    Q_EMIT versionChanged();
}

void SysBotBase::setTitleID(const std::optional<QString> &titleID)
{
    if (titleID == m_titleID)
        return;
    m_titleID = titleID;
    Q_EMIT titleIDChanged();
}

} // namespace tovrin
