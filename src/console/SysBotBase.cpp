#include "SysBotBase.h"

#include "ConsoleAddress.h"
#include "ConsoleLog.h"
#include "model/PadButton.h"
#include "model/PadState.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSettings>

#include <algorithm>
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
    m_retry.setInterval(m_options.timers.retryDelay);
    QObject::connect(&m_retry, &QTimer::timeout, this, &SysBotBase::connect);
    m_heartbeat.setInterval(m_options.timers.heartbeatInterval);
    QObject::connect(&m_heartbeat, &QTimer::timeout, this, &SysBotBase::onHeartbeat);
    m_progress.setSingleShot(true);
    m_progress.setInterval(m_options.timers.stallTimeout);
    QObject::connect(&m_progress, &QTimer::timeout, this, &SysBotBase::onProgressCheck);
}

SysBotBase::~SysBotBase()
{
    // Nothing may call back into a half-destroyed session.
    for (TcpConnection *conn : {m_conn, m_farewell}) {
        if (conn)
            conn->disconnect(this);
    }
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
    switch (failureOf(error)) {
    case Failure::unreachable:
        return tr("连不到游戏机：确认电脑和游戏机连着同一个 Wi-Fi");
    case Failure::timedOut:
        return tr("连接超时：游戏机可能休眠或不在这个网络");
    case Failure::refused:
        return tr("连接被拒绝：sys-botbase 没在运行");
    default:
        return error.text;
    }
}

SysBotBase::Failure SysBotBase::failureOf(const ConnectionError &error)
{
    if (error.isPosix(ENETDOWN) || error.isPosix(ENETUNREACH) || error.isPosix(EHOSTUNREACH))
        return Failure::unreachable;
    if (error.isPosix(ETIMEDOUT))
        return Failure::timedOut;
    if (error.isPosix(ECONNREFUSED))
        return Failure::refused;
    if (error.isPosix(ECONNRESET) || error.isPosix(EPIPE))
        return Failure::closed;
    return Failure::other;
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
    // Another console: nothing the last one holds can reach this one.
    m_debt = 0;
    m_mayHoldInput = false;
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
    // A last connection still on its way would land its release after this one's state.
    if (m_farewell)
        endFarewell(Close::discardUnsent);
    const quint64 g = ++m_generation;
    m_conn = newConnection();
    // While retrying, the last failure stays on screen until a connection is ready.
    if (m_status.kind() != Status::Kind::unreachable)
        setStatus(Status::connecting());
    QObject::connect(m_conn, &TcpConnection::stateChanged, this,
        [this, g](TcpConnection::State state, const ConnectionError *error) { handle(state, error, g); });
    m_conn->start();
}

TcpConnection *SysBotBase::newConnection()
{
    TcpConnection::Options options;
    options.connectTimeoutMs = int(m_options.timers.connectTimeout.count());
    options.sendBufferBytes = sendBufferBytes;
    return new TcpConnection(ConsoleAddress::parse(m_host).host, m_options.port, options, this);
}

void SysBotBase::handle(TcpConnection::State state, const ConnectionError *error, quint64 g)
{
    if (g != m_generation)
        return;
    qCDebug(lcConsole, "%s state %s", qUtf8Printable(m_host), stateName(state));
    if (state == TcpConnection::State::failed)
        return fail(failureOf(*error), describe(*error), Close::byConsole);
    if (state != TcpConnection::State::ready)
        return;

    m_mayHoldInput = true;
    setStatus(Status::connected());
    if (m_conn)
        receive(g);
    startHeartbeat();
    // Other tools may have left the console echoing every line (replies would then be matched to
    // the wrong queries) and pausing 50 ms between lines (stick moves would arrive seconds late).
    // Both settings are global to the console until it restarts.
    writeLine("configure echoCommands 0");
    writeLine("configure mainLoopSleepTime 0");
    if (m_debt == 0) {
        begin();
        request("getVersion", [this](const std::optional<QString> &reply) { setVersion(reply); });
        return;
    }
    // An older connection may still have controller lines waiting in the console: pad past them,
    // and begin once the console has answered behind the padding.
    write(padding(m_debt), m_debt);
    m_settling = true;
    request("getVersion", [this](const std::optional<QString> &reply) {
        setVersion(reply);
        if (!reply)
            return;
        begin();
    });
}

void SysBotBase::begin()
{
    m_settling = false;
    // Unlinked or quitting while it settled: the detach is written, nothing may follow it.
    if (m_detached)
        return;
    if (onReady)
        onReady();
}

QByteArray SysBotBase::padding(qint64 lines)
{
    return QByteArrayLiteral("\r\n").repeated(lines);
}

void SysBotBase::receive(quint64 g)
{
    if (!m_conn)
        return;
    m_conn->receive(longAnswerAwaited() ? longReadMax : readMax,
        [this, g](const QByteArray &data, bool eof, const ConnectionError *error) {
            if (g != m_generation)
                return;
            if (!data.isEmpty()) {
                m_receivedSinceBeat = true;
                consume(data);
                if (g != m_generation)
                    return;
            }
            if (error)
                fail(failureOf(*error), describe(*error), Close::byConsole);
            else if (eof)
                fail(Failure::closed, tr("游戏机断开了连接"), Close::byConsole);
            else
                receive(g);
        });
}

void SysBotBase::consume(QByteArrayView data)
{
    const quint64 g = m_generation;
    while (!data.isEmpty() && g == m_generation) {
        const qsizetype end = data.indexOf('\n');
        if (hexLineNext()) {
            m_waiters.first().decoder->feed(end < 0 ? data : data.first(end));
            data = end < 0 ? QByteArrayView() : data.sliced(end + 1);
            if (end >= 0)
                finishHexLine();
            continue;
        }
        m_lines.setMaxPartial(m_waiters.isEmpty() ? maxPartialLine : m_waiters.first().maxBytes);
        const QByteArrayView piece = end < 0 ? data : data.first(end + 1);
        m_lines.append(piece);
        data = data.sliced(piece.size());
        if (end >= 0)
            drainLines();
    }
}

bool SysBotBase::hexLineNext() const
{
    // A line the framer has begun is another answer's, or one nobody asked for.
    return !m_waiters.isEmpty() && m_waiters.first().decoder && m_lines.buffered() == 0;
}

void SysBotBase::finishHexLine()
{
    const quint64 g = m_generation;
    Waiter waiter = m_waiters.takeFirst();
    HexDecoder &decoder = *waiter.decoder;
    HexAnswer answer;
    answer.bytes = decoder.finish();
    answer.fault = decoder.fault();
    answer.length = decoder.received();
    const bool first = answered(waiter);
    waiter.hex(std::move(answer));
    if (g != m_generation)
        return;
    if (first)
        Q_EMIT firstAnswer();
    if (g == m_generation)
        beatIfOwed();
}

void SysBotBase::beatIfOwed()
{
    if (!longAnswerAwaited() && std::exchange(m_beatOwed, false))
        onHeartbeat();
}

bool SysBotBase::answered(const Waiter &waiter)
{
    // The console handles a connection's lines in order: everything up to the query is done,
    // and with the padding before it, whatever older connections left.
    m_handled = waiter.line;
    if (m_handled > m_debt)
        m_debt = 0;
    return !std::exchange(m_answered, true);
}

bool SysBotBase::longAnswerAwaited() const
{
    return std::any_of(m_waiters.cbegin(), m_waiters.cend(),
        [](const Waiter &waiter) { return waiter.decoder || waiter.maxBytes > maxPartialLine; });
}

void SysBotBase::drainLines()
{
    const quint64 g = m_generation;
    while (const std::optional<QByteArrayView> line = m_lines.nextBytes()) {
        if (m_waiters.isEmpty()) {
            if (++m_unasked > maxUnaskedLines)
                return fail(Failure::notSysBotBase, tr("游戏机发来大量没有请求的回复：这个端口上可能不是 sys-botbase"));
            continue;
        }
        if (m_waiters.first().decoder) {
            // Its line had begun before it was asked (bytes nobody had asked for yet): the framer
            // holds it, and it is decoded from there.
            m_waiters.first().decoder->feed(*line);
            finishHexLine();
            if (g != m_generation)
                return;
            continue;
        }
        const Waiter waiter = m_waiters.takeFirst();
        const bool first = answered(waiter);
        if (waiter.bytes)
            waiter.bytes(*line);
        else
            waiter.reply(QString::fromUtf8(*line).trimmed());
        // A reply handler may have torn the connection down, buffer and all.
        if (g != m_generation)
            return;
        if (first)
            Q_EMIT firstAnswer();
        if (g != m_generation)
            return;
        beatIfOwed();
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
    m_waiters.append({std::move(reply), {}, {}, {}, m_written + 1});
    writeLine(command);
}

bool SysBotBase::readyToAsk() const
{
    return m_status.kind() == Status::Kind::connected && m_conn && !m_settling && !m_detached;
}

void SysBotBase::ask(QByteArrayView command, qsizetype maxBytes, BytesReply reply)
{
    if (!readyToAsk()) {
        reply(std::nullopt);
        return;
    }
    m_waiters.append({{}, std::move(reply), {}, {}, m_written + 1, maxBytes});
    writeLine(command);
}

void SysBotBase::askHex(QByteArrayView command, qsizetype maxBytes, HexReply reply)
{
    if (!readyToAsk()) {
        reply(std::nullopt);
        return;
    }
    // The framer's cap, should its line begin there: two digits a byte and a line end.
    m_waiters.append({{}, {}, std::move(reply), HexDecoder(maxBytes), m_written + 1, 2 * maxBytes + 2});
    writeLine(command);
}

void SysBotBase::send(QByteArrayView line)
{
    if (m_status.kind() != Status::Kind::connected || !m_conn || m_settling || m_detached)
        return;
    if (line == "detachController") {
        m_controllerDetached = true;
    } else if (std::exchange(m_controllerDetached, false)) {
        // The console misses a HOME press that attaches the controller: attach it with a line
        // that changes nothing first (a reset let go of everything before detaching).
        writeLine("release HOME");
    }
    writeLine(line);
    m_lastControllerLine = m_written;
}

void SysBotBase::writeLine(QByteArrayView line)
{
    // Built on the stack: one is made for every input.
    QVarLengthArray<char, 64> framed;
    framed.append(line.data(), line.size());
    framed.append("\r\n", 2);
    write(QByteArrayView(framed.data(), framed.size()), 1);
}

void SysBotBase::write(QByteArrayView bytes, qint64 lines, TcpConnection::WriteHandler done)
{
    m_conn->write(bytes, std::move(done));
    m_written += lines;
    if (!m_conn->unsent().isEmpty())
        watchProgress();
}

void SysBotBase::watchProgress()
{
    if (m_conn->unsent().size() > maxUnsentBytes) {
        // Reading, but far slower than input comes: what waits would arrive seconds late. Not from
        // inside send(), which must never call back into its caller.
        m_progress.start(0);
        return;
    }
    if (!m_progress.isActive()) {
        m_sentAtCheck = m_conn->sentBytes();
        m_progress.start(m_options.timers.stallTimeout);
    }
}

void SysBotBase::onProgressCheck()
{
    if (!m_conn || m_conn->unsent().isEmpty())
        return;
    // A console that reads makes room, however many lines one turn gave it; one that took nothing
    // for a whole stall timeout has stopped.
    if (m_conn->unsent().size() <= maxUnsentBytes && m_conn->sentBytes() != m_sentAtCheck) {
        m_sentAtCheck = m_conn->sentBytes();
        m_progress.start(m_options.timers.stallTimeout);
        return;
    }
    fail(Failure::notAnswering, notAnswering());
}

void SysBotBase::startHeartbeat()
{
    m_heartbeat.start();
}

void SysBotBase::onHeartbeat()
{
    if (m_status.kind() != Status::Kind::connected)
        return;
    if (m_heartbeatPending || m_beatOwed) {
        // A long answer (an icon, a screenshot) still arriving holds the heartbeat's back; the
        // console is there as long as its bytes keep coming.
        if (std::exchange(m_receivedSinceBeat, false))
            return;
        return fail(Failure::notAnswering, notAnswering());
    }
    if (longAnswerAwaited()) {
        // Behind it the beat would time the answer, not the link: it goes once the answer is in,
        // and until then the answer's bytes are the sign of life, from this tick on.
        m_beatOwed = true;
        m_receivedSinceBeat = false;
        return;
    }
    m_heartbeatPending = true;
    m_receivedSinceBeat = false;
    m_unasked = 0;
    QElapsedTimer sent;
    sent.start();
    // getVersion, never getTitleID: the console answers getTitleID by attaching its debugger to
    // the running game, which pauses it for a moment every time.
    request("getVersion", [this, sent](const std::optional<QString> &reply) {
        if (!reply)
            return;
        m_heartbeatPending = false;
        setVersion(reply);
        Q_EMIT heartbeatAnswered(std::chrono::microseconds(sent.nsecsElapsed() / 1000));
    });
}

void SysBotBase::fail(Failure failure, const QString &message, Close close)
{
    qCInfo(lcConsole, "%s failed: %s", qUtf8Printable(m_host), qUtf8Printable(message));
    const bool answered = m_answered;
    teardown(close);
    if (m_enabled) {
        setStatus(Status::unreachable(message));
        m_retry.start();
        Q_EMIT failed(failure, answered);
    } else {
        setStatus(Status::idle());
    }
}

qint64 SysBotBase::controllerLinesInFlight() const
{
    if (!m_conn)
        return 0;
    // What never left this process never reaches the console.
    const qint64 handedOver = m_written - m_conn->unsent().count('\n');
    return std::max<qint64>(0, std::min(m_lastControllerLine, handedOver) - m_handled);
}

void SysBotBase::teardown(Close close)
{
    // Unless the console dropped it, a connection it has not finished reading may still act
    // after its successor's first lines: the successor pads for it.
    if (close != Close::byConsole)
        m_debt = std::max(m_debt, controllerLinesInFlight());
    ++m_generation;
    m_retry.stop();
    m_heartbeat.stop();
    m_progress.stop();
    m_heartbeatPending = false;
    m_beatOwed = false;
    m_settling = false;
    m_detached = false;
    m_answered = false;
    m_controllerDetached = false;
    m_unasked = 0;
    m_written = 0;
    m_lastControllerLine = 0;
    m_handled = 0;
    if (m_conn) {
        m_conn->disconnect(this);
        if (close == Close::graceful)
            m_conn->cancel();
        else
            m_conn->abort();
        // It may be the one reporting right now.
        m_conn->deleteLater();
        m_conn = nullptr;
    }
    m_lines.clear();
    // Every query hears back exactly once, oldest first.
    const QList<Waiter> waiters = std::exchange(m_waiters, {});
    for (const Waiter &waiter : waiters) {
        if (waiter.hex)
            waiter.hex(std::nullopt);
        else if (waiter.bytes)
            waiter.bytes(std::nullopt);
        else
            waiter.reply(std::nullopt);
    }
    if (m_status.kind() == Status::Kind::connected)
        setStatus(Status::connecting());
}

bool SysBotBase::flowing() const
{
    return m_status.kind() == Status::Kind::connected && m_conn && m_conn->unsent().isEmpty();
}

void SysBotBase::finish(std::function<void()> done)
{
    if (!flowing() || m_settling)
        return stop(std::move(done));
    send("detachController");
    m_detached = true;
    m_conn->write({}, std::move(done));
}

void SysBotBase::stop(std::function<void()> done)
{
    setEnabled(false);
    if (flowing()) {
        // Behind the padding, this connection's lines come after every leftover; while it
        // settles it has held back the releases, so they go out here with the detach.
        const QList<QByteArray> lines = m_settling ? resetLines() : QList<QByteArray> {"detachController"};
        m_settling = false;
        for (qsizetype i = 0; i + 1 < lines.size(); ++i)
            send(lines[i]);
        // The connection stays up until the detach has left; input meanwhile is not sent.
        const quint64 g = m_generation;
        send(lines.last());
        m_detached = true;
        m_conn->write({}, [this, g, done = std::move(done)] {
            if (g == m_generation) {
                m_mayHoldInput = false;
                teardown();
                if (m_enabled) {
                    // Linked again meanwhile: a fresh connection brings the console to the pad.
                    setStatus(Status::connecting());
                    connect();
                } else {
                    setStatus(Status::idle());
                }
            }
            if (done)
                done();
        });
        return;
    }
    // A connection that waits for room is stalled: its lines would land late, if ever.
    teardown(m_conn && !m_conn->unsent().isEmpty() ? Close::discardUnsent : Close::graceful);
    setStatus(Status::idle());
    if (m_mayHoldInput && !m_host.isEmpty() && !ConsoleAddress::parse(m_host).port)
        return farewell(std::move(done));
    if (done)
        done();
}

void SysBotBase::farewell(std::function<void()> done)
{
    if (m_farewell)
        endFarewell(Close::discardUnsent);
    m_farewellDone = std::move(done);
    m_farewell = newConnection();
    TcpConnection *conn = m_farewell;
    QObject::connect(
        conn, &TcpConnection::stateChanged, this, [this, conn](TcpConnection::State state, const ConnectionError *) {
            if (conn != m_farewell)
                return;
            if (state == TcpConnection::State::failed)
                return endFarewell(Close::byConsole);
            if (state != TcpConnection::State::ready)
                return;
            // The release and detach of a reset, behind the padding for what older connections
            // left; nothing is read back.
            QByteArray bytes = "configure echoCommands 0\r\nconfigure mainLoopSleepTime 0\r\n" + padding(m_debt);
            for (const QByteArray &line : resetLines())
                bytes += line + "\r\n";
            // Until it is known to be handled, it is a connection the next one pads for.
            m_debt = std::max<qint64>(m_debt, bytes.count('\n'));
            conn->write(bytes, [this, conn] {
                if (conn != m_farewell)
                    return;
                m_mayHoldInput = false;
                endFarewell(Close::graceful);
            });
        });
    conn->start();
}

void SysBotBase::endFarewell(Close close)
{
    TcpConnection *conn = std::exchange(m_farewell, nullptr);
    if (!conn)
        return;
    conn->disconnect(this);
    if (close == Close::graceful)
        conn->cancel();
    else
        conn->abort();
    conn->deleteLater();
    if (const std::function<void()> done = std::exchange(m_farewellDone, {}))
        done();
}

QList<QByteArray> SysBotBase::resetLines()
{
    // The console keeps held buttons through a detach and brings them back on the next attach:
    // let go of everything first.
    QList<QByteArray> lines;
    for (PadButton button : allPadButtons) {
        const PadState::ButtonCommand line = PadState::buttonCommand(false, button);
        lines.append(QByteArray(line.data(), line.size()));
    }
    for (StickSide side : allStickSides)
        lines.append(PadState::stickCommand(side, {}));
    lines.append("detachController");
    return lines;
}

void SysBotBase::resetController(std::function<void()> then)
{
    for (const QByteArray &line : resetLines())
        send(line);
    QTimer::singleShot(m_options.timers.resetDelay, this, std::move(then));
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

} // namespace tovrin
