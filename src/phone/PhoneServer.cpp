#include "PhoneServer.h"

#include "PhoneHttp.h"
#include "PhoneListener.h"
#include "PhoneLog.h"
#include "PhoneOrigin.h"
#include "console/LocalNetwork.h"
#include "model/PadState.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QSysInfo>
#include <QTcpSocket>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

template<std::size_t... kinds>
std::array<LogThrottle, sizeof...(kinds)> throttles(std::chrono::milliseconds period, std::index_sequence<kinds...>)
{
    const qint64 periodNs = std::chrono::nanoseconds(period).count();
    return {((void)kinds, LogThrottle(periodNs))...};
}

// What a refusal report says, by PhoneServer::Refusal.
constexpr std::array<const char *, 7> refusalSummaries {
    "refused WebSockets from other origins",
    "refused phones from addresses at their limit",
    "refused phones: every place was taken",
    "closed WebSocket handshakes whose head was too large",
    "dropped phones that left too much unread",
    "closed idle phones to make room",
    "refused the screen to requests naming another host",
};

QString peerKey(const QHostAddress &address, quint16 port)
{
    return address.toString() + u'|' + QString::number(port);
}

// The first `length` characters of a name, a character outside the BMP counted as one and never
// split in half.
QString cut(const QString &name, qsizetype length)
{
    qsizetype end = 0;
    for (qsizetype n = 0; n < length && end < name.size(); ++n) {
        const bool pair = name.at(end).isHighSurrogate() && end + 1 < name.size() && name.at(end + 1).isLowSurrogate();
        end += pair ? 2 : 1;
    }
    return name.left(end);
}

// {"t":"macros","list":[{"id":3,"name":"..."}],"playing":[3]}: the ones that play among the ones
// listed.
QByteArray macrosMessage(const QList<PhoneMacro> &macros)
{
    QJsonArray list;
    QJsonArray playing;
    for (const PhoneMacro &macro : macros.mid(0, PhoneServer::maxPhoneMacros)) {
        list.append(QJsonObject {{u"id"_s, macro.id}, {u"name"_s, cut(macro.name, PhoneServer::maxMacroNameLength)}});
        if (macro.playing)
            playing.append(macro.id);
    }
    const QJsonObject message {{u"t"_s, u"macros"_s}, {u"list"_s, list}, {u"playing"_s, playing}};
    return QJsonDocument(message).toJson(QJsonDocument::Compact);
}

// {"t":"screen","shared":true,"n":7}: n is the frame a phone may fetch now, 0 for none.
QByteArray screenMessage(bool shared, qint64 serial)
{
    return R"({"t":"screen","shared":)" + QByteArray(shared ? "true" : "false") + R"(,"n":)"
        + QByteArray::number(shared ? serial : 0) + '}';
}

} // namespace

PhoneServer::PhoneServer(PadState &pad, std::unique_ptr<DnsSdPublisher> publisher, Options options, QObject *parent)
    : InputService(parent),
      m_pad(pad),
      m_publisher(std::move(publisher)),
      m_options(std::move(options)),
      m_macrosMessage(macrosMessage({})),
      m_screenMessage(screenMessage(false, 0)),
      m_refusalLog(throttles(m_options.refusalLogInterval, std::make_index_sequence<refusalKinds>()))
{
    static_assert(refusalSummaries.size() == refusalKinds);
    m_ping.setInterval(m_options.pingInterval);
    connect(&m_ping, &QTimer::timeout, this, [this] {
        for (PhoneSession *session : std::as_const(m_sessions))
            session->ping();
    });
    m_refusalReport.setSingleShot(true);
    connect(&m_refusalReport, &QTimer::timeout, this, &PhoneServer::reportRefusals);
    m_clock.start();
    m_network = new LocalNetworkWatch(m_options.lanAddresses, this);
    connect(m_network, &LocalNetworkWatch::addressesChanged, this, &PhoneServer::updateUrl);
    updateUrl();
}

PhoneServer::~PhoneServer()
{
    // What the phones held must not stay pressed; each session releases its own.
    qDeleteAll(std::exchange(m_sessions, {}));
}

quint16 PhoneServer::httpPort() const
{
    return m_http ? m_http->port() : m_options.httpPort;
}

quint16 PhoneServer::webSocketPort() const
{
    return m_wsListener ? m_wsListener->port() : m_options.webSocketPort;
}

void PhoneServer::updateUrl()
{
    const QStringList &addresses = m_network->addresses();
    std::optional<QString> url;
    if (!addresses.isEmpty())
        url = u"http://"_s + addresses.first() + u':' + QString::number(httpPort());
    if (url == m_url)
        return;
    m_url = std::move(url);
    Q_EMIT urlChanged();
}

void PhoneServer::start()
{
    if (m_started)
        return;
    m_started = true;

    m_http = new PhoneListener(m_options.maxHttpConnections, m_options.acceptRetry, this);
    m_http->setObjectName(u"tovrinHttpListener"_s);
    if (listen(m_http, m_options.httpPort, &PhoneServer::serveHttp) == PhoneListener::Listening::notCreated)
        return;
    // A port picked by the system is known only now.
    updateUrl();

    m_wsListener = new PhoneListener(m_options.maxHandshakes, m_options.acceptRetry, this);
    m_wsListener->setObjectName(u"tovrinWebSocketListener"_s);
    m_ws = new QWebSocketServer(u"Tovrin"_s, QWebSocketServer::NonSecureMode, this);
    // Our own limit runs from the accept; this one would only start at the hand-over.
    m_ws->setHandshakeTimeout(m_options.requestTimeout);
    connect(m_ws, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = m_ws->nextPendingConnection())
            serveWebSocket(socket);
    });
    if (listen(m_wsListener, m_options.webSocketPort, &PhoneServer::admitHandshake) != PhoneListener::Listening::yes)
        return;
    if (m_publisher)
        m_publisher->publish(serviceType, m_wsListener->port());
}

PhoneListener::Listening PhoneServer::listen(
    PhoneListener *&listener, quint16 port, void (PhoneServer::*serve)(QTcpSocket *))
{
    const PhoneListener::Listening listening = listener->listen(m_options.address, port);
    if (listening != PhoneListener::Listening::yes) {
        const QAbstractSocket::SocketError error = listener->error();
        const QString description = listener->errorString();
        qCWarning(lcPhone, "listening on %s port %u failed: %s", qUtf8Printable(m_options.address.toString()), port,
            qUtf8Printable(description));
        // Keep only a listener that runs: httpPort() and webSocketPort() then report the asked-for port.
        delete std::exchange(listener, nullptr);
        if (listening == PhoneListener::Listening::notCreated)
            setError(tr("手机服务启动失败：") + description);
        else
            listenerFailed(error, description, port);
        return listening;
    }
    connect(listener, &PhoneListener::accepted, this, [this, serve](QTcpSocket *socket) {
        m_starvationLogged = false;
        (this->*serve)(socket);
    });
    connect(listener, &PhoneListener::connectionClosed, this, &PhoneServer::descriptorFreed);
    connect(listener, &PhoneListener::outOfDescriptors, this, [this] {
        // The phones already here keep playing meanwhile.
        if (!std::exchange(m_starvationLogged, true))
            qCWarning(lcPhone, "no file descriptor left: not accepting connections until one frees");
    });
    PhoneListener *failing = listener;
    connect(listener, &PhoneListener::acceptFailed, this,
        [this, failing](QAbstractSocket::SocketError error, const QString &description) {
            qCWarning(lcPhone, "accepting on port %u failed: %s", failing->port(), qUtf8Printable(description));
            listenerFailed(error, description, failing->port());
        });
    return listening;
}

void PhoneServer::descriptorFreed()
{
    bool resumed = false;
    for (PhoneListener *listener : {m_http, m_wsListener}) {
        if (listener && listener->starved()) {
            listener->resume();
            resumed = true;
        }
    }
    if (resumed)
        qCInfo(lcPhone, "a connection ended: accepting again");
}

void PhoneServer::listenerFailed(QAbstractSocket::SocketError error, const QString &description, quint16 port)
{
    if (error == QAbstractSocket::AddressInUseError)
        setError(tr("端口 %1 被占用，可能已经有一个Tovrin在运行").arg(port));
    else
        setError(tr("手机服务出错：") + description);
}

void PhoneServer::serveHttp(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // However the client behaves, silent or never reading the answer, its time is bounded.
    auto *timeout = new QTimer(socket);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    timeout->start(m_options.requestTimeout);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { answerHttp(socket); });
    // Bytes that came before the connection was taken had their readyRead already.
    if (socket->bytesAvailable() > 0)
        answerHttp(socket);
}

void PhoneServer::answerHttp(QTcpSocket *socket)
{
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    // One read, whatever it holds: only the request line matters, and a browser sends that in
    // its first packet.
    const QByteArray request = socket->read(httpReadLimit);
    const QString path = PhoneHttp::requestPath(request);
    if (PhoneHttp::servesScreen(path))
        serveScreen(socket, request);
    else
        socket->write(PhoneHttp::response(path, page()));
    // Closes once everything written has gone out.
    socket->disconnectFromHost();
}

void PhoneServer::serveScreen(QTcpSocket *socket, QByteArrayView request)
{
    // The page itself is no secret, but the screen is: a web site whose name a stranger's DNS
    // points at this machine must not read it from a browser here or on the LAN. Refused before
    // anything else, so that such a site learns nothing, not even whether the screen is shared.
    const std::optional<QString> host = PhoneHttp::requestHost(request);
    if (!host || !PhoneOrigin::acceptsHost(*host, socket->localAddress(), httpPort(), ownNames())) {
        if (const auto held = mayLog(Refusal::host))
            qCWarning(lcPhone, "refused the screen to a request for host %s%s", host ? qUtf8Printable(*host) : "(none)",
                held->constData());
        socket->write(PhoneHttp::forbidden());
        return;
    }
    // Only to an address with a phone that shows the picture: the page's own fetch comes from
    // where its WebSocket does, and nobody else on the LAN gets the screen, or a picture to ask
    // for again and again.
    const QHostAddress peer = PhoneOrigin::plain(socket->peerAddress());
    const bool viewerThere = std::any_of(m_sessions.cbegin(), m_sessions.cend(),
        [&](const PhoneSession *session) { return session->viewing() && session->peer() == peer; });
    if (!m_screenShared || m_screen.isEmpty() || !viewerThere) {
        socket->write(PhoneHttp::notFound());
        return;
    }
    const qint64 ageMs = (m_clock.nsecsElapsed() - m_screenAtNs) / 1'000'000;
    socket->write(PhoneHttp::screenHead(m_screen.size(), ageMs));
    // The picture as it is: the socket keeps a chunk this large shared rather than copying it.
    socket->write(m_screen);
}

void PhoneServer::admitHandshake(QTcpSocket *socket)
{
    // Every small input message should leave at once, and a head larger than a handshake's is
    // never read in.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, sendBufferBytes);
    socket->setReadBufferSize(maxHandshakeSize);
    const QString peer = peerKey(socket->peerAddress(), socket->peerPort());
    m_handshakes.insert(peer, socket);
    connect(socket, &QObject::destroyed, this, [this, peer, socket] {
        const auto it = m_handshakes.constFind(peer);
        if (it != m_handshakes.cend() && *it == socket)
            m_handshakes.erase(it);
    });
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // From the accept, not from the hand-over: a client that is silent, stops after one line or
    // trickles a byte at a time is closed all the same.
    auto *limit = new QTimer(socket);
    limit->setObjectName(u"tovrinHandshakeLimit"_s);
    limit->setSingleShot(true);
    connect(limit, &QTimer::timeout, socket, [socket] {
        socket->abort();
        socket->deleteLater();
    });
    limit->start(m_options.requestTimeout);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket] { handshakeProgress(socket); });
    if (socket->bytesAvailable() > 0)
        handshakeProgress(socket);
}

void PhoneServer::handshakeProgress(QTcpSocket *socket)
{
    const QByteArray head = socket->peek(socket->bytesAvailable());
    if (head.contains("\r\n\r\n")) {
        // Whole: the WebSocket layer answers it now, and is never left waiting for more.
        disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
        m_ws->handleConnection(socket);
        return;
    }
    if (head.size() >= maxHandshakeSize) {
        if (const auto held = mayLog(Refusal::handshakeSize))
            qCWarning(lcPhone, "closed a WebSocket handshake from %s: its head passed %lld bytes%s",
                qUtf8Printable(PhoneOrigin::plain(socket->peerAddress()).toString()), qlonglong(maxHandshakeSize),
                held->constData());
        socket->abort();
        socket->deleteLater();
    }
}

void PhoneServer::serveWebSocket(QWebSocket *socket)
{
    // The handshake is over: its connection leaves the handshake count, its time limit stops.
    QPointer<QTcpSocket> tcp = m_handshakes.take(peerKey(socket->peerAddress(), socket->peerPort()));
    if (tcp) {
        delete tcp->findChild<QTimer *>(u"tovrinHandshakeLimit"_s, Qt::FindDirectChildrenOnly);
        if (m_wsListener)
            m_wsListener->release(tcp);
    }
    // The WebSocket server hands the socket over without a parent.
    socket->setParent(this);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->deleteLater();
        return;
    }
    if (!PhoneOrigin::accepts(socket->origin(), socket->localAddress(), httpPort(), ownNames())) {
        // A page from anywhere else, say a web site open on this computer, must not play.
        if (const auto held = mayLog(Refusal::origin))
            qCWarning(
                lcPhone, "refused a WebSocket from origin %s%s", qUtf8Printable(socket->origin()), held->constData());
        refuse(socket, {});
        return;
    }
    const QHostAddress peer = PhoneOrigin::plain(socket->peerAddress());
    const auto fromPeer = std::count_if(
        m_sessions.cbegin(), m_sessions.cend(), [&](const PhoneSession *session) { return session->peer() == peer; });
    if (fromPeer >= m_options.maxPhonesPerAddress) {
        if (const auto held = mayLog(Refusal::perAddress))
            qCWarning(lcPhone, "refused a phone from %s: %d phones are connected from there already%s",
                qUtf8Printable(peer.toString()), m_options.maxPhonesPerAddress, held->constData());
        refuse(socket, u"too many phones from this address"_s);
        return;
    }
    PhoneSession *givingWay = nullptr;
    if (m_sessions.size() >= m_options.maxPhones) {
        givingWay = idlest();
        if (!givingWay) {
            if (const auto held = mayLog(Refusal::full))
                qCWarning(lcPhone, "refused a phone from %s: %d phones are connected already%s",
                    qUtf8Printable(peer.toString()), m_options.maxPhones, held->constData());
            refuse(socket, u"too many phones"_s);
            return;
        }
    }

    auto *session = new PhoneSession(
        socket, tcp, m_pad, m_clock, {m_options.pongDeadline, m_options.messageRate, m_options.messageBurst}, this);
    m_sessions.insert(session->id(), session);
    connect(
        session, &PhoneSession::ended, this, [this, session](PhoneSession::End how) { sessionEnded(session, how); });
    connect(session, &PhoneSession::macroAsked, this, &PhoneServer::macroAsked);
    connect(session, &PhoneSession::viewingChanged, this,
        [this, session](bool viewing) { viewingChanged(session, viewing); });
    if (givingWay) {
        // The newcomer is counted already: the number of phones does not change.
        if (const auto held = mayLog(Refusal::evicted))
            qCInfo(lcPhone, "closed an idle phone from %s to make room for one from %s%s",
                qUtf8Printable(givingWay->peer().toString()), qUtf8Printable(peer.toString()), held->constData());
        givingWay->close(QWebSocketProtocol::CloseCodePolicyViolated, u"an idle phone gives way"_s);
    }
    setPhones(int(m_sessions.size()));
    if (!m_ping.isActive())
        m_ping.start();
    // Even an empty list: a page that was connected before keeps the one it had until told.
    // Likewise the screen, shared or not.
    session->send(m_macrosMessage);
    session->send(m_screenMessage);
}

void PhoneServer::setMacros(const QList<PhoneMacro> &macros)
{
    m_macros = macros;
    QByteArray message = macrosMessage(macros);
    if (message == m_macrosMessage)
        return;
    m_macrosMessage = std::move(message);
    // A copy: a phone that leaves too much unread ends, and leaves m_sessions, on the way.
    const QList<PhoneSession *> sessions = m_sessions.values();
    for (PhoneSession *session : sessions)
        session->send(m_macrosMessage);
}

void PhoneServer::setScreenShared(bool shared)
{
    if (shared == m_screenShared)
        return;
    m_screenShared = shared;
    updateScreenMessage();
    const QList<PhoneSession *> sessions = m_sessions.values();
    for (PhoneSession *session : sessions)
        session->send(m_screenMessage);
    updateScreenViewers();
}

void PhoneServer::setScreen(const QByteArray &jpeg)
{
    if (jpeg.isEmpty() && m_screen.isEmpty())
        return;
    m_screen = jpeg;
    if (!jpeg.isEmpty()) {
        ++m_screenSerial;
        m_screenAtNs = m_clock.nsecsElapsed();
    }
    if (!m_screenShared)
        return;
    updateScreenMessage();
    // Only those that show the screen: a new frame each second means nothing to the others.
    const QList<PhoneSession *> sessions = m_sessions.values();
    for (PhoneSession *session : sessions) {
        if (session->viewing())
            session->send(m_screenMessage);
    }
}

void PhoneServer::updateScreenMessage()
{
    m_screenMessage = screenMessage(m_screenShared, m_screen.isEmpty() ? 0 : m_screenSerial);
}

void PhoneServer::viewingChanged(PhoneSession *session, bool viewing)
{
    if (!m_screenShared)
        return;
    // While it was not viewing it heard of no frame: it learns the newest before it counts.
    if (viewing)
        session->send(m_screenMessage);
    updateScreenViewers();
}

void PhoneServer::updateScreenViewers()
{
    int viewers = 0;
    if (m_screenShared) {
        viewers = int(std::count_if(
            m_sessions.cbegin(), m_sessions.cend(), [](const PhoneSession *session) { return session->viewing(); }));
    }
    if (viewers == m_screenViewers)
        return;
    m_screenViewers = viewers;
    Q_EMIT screenViewersChanged();
}

void PhoneServer::refuse(QWebSocket *socket, const QString &reason)
{
    socket->close(QWebSocketProtocol::CloseCodePolicyViolated, reason);
    socket->deleteLater();
}

PhoneSession *PhoneServer::idlest() const
{
    const qint64 latest = m_clock.nsecsElapsed() - std::chrono::nanoseconds(m_options.idleBeforeEviction).count();
    PhoneSession *idlest = nullptr;
    for (PhoneSession *session : m_sessions) {
        if (session->holdsAnything() || session->lastInputNs() > latest)
            continue;
        if (!idlest || session->lastInputNs() < idlest->lastInputNs())
            idlest = session;
    }
    return idlest;
}

void PhoneServer::sessionEnded(PhoneSession *session, PhoneSession::End how)
{
    m_sessions.remove(session->id());
    session->deleteLater();
    setPhones(int(m_sessions.size()));
    updateScreenViewers();
    if (m_sessions.isEmpty())
        m_ping.stop();
    if (how == PhoneSession::End::unread) {
        if (const auto held = mayLog(Refusal::unread))
            qCWarning(lcPhone, "dropped a phone that left more than %lld bytes unread%s", qlonglong(maxUnsent),
                held->constData());
    }
    descriptorFreed();
}

QStringList PhoneServer::ownNames() const
{
    if (m_options.hostNames)
        return m_options.hostNames();
    QStringList names;
    for (const QString &name : {QSysInfo::machineHostName(), m_publisher ? m_publisher->hostName() : QString()}) {
        if (!name.isEmpty())
            names << name << name + u".local"_s;
    }
    return names;
}

std::optional<QByteArray> PhoneServer::mayLog(Refusal refusal)
{
    const qint64 now = m_clock.nsecsElapsed();
    const std::optional<qint64> held = m_refusalLog[std::size_t(refusal)].take(now);
    if (!held) {
        // Schedules the report of this one.
        reportRefusals();
        return std::nullopt;
    }
    if (*held == 0)
        return QByteArray();
    return " (" + QByteArray::number(*held) + " more before it not logged)";
}

void PhoneServer::reportRefusals()
{
    const qint64 now = m_clock.nsecsElapsed();
    const double seconds = std::chrono::duration<double>(m_options.refusalLogInterval).count();
    std::optional<qint64> next;
    for (std::size_t kind = 0; kind < refusalKinds; ++kind) {
        LogThrottle &log = m_refusalLog[kind];
        if (const qint64 held = log.report(now)) {
            if (Refusal(kind) == Refusal::evicted)
                qCInfo(lcPhone, "%s: %lld more in the last %.1f s, not logged one by one", refusalSummaries[kind],
                    qlonglong(held), seconds);
            else
                qCWarning(lcPhone, "%s: %lld more in the last %.1f s, not logged one by one", refusalSummaries[kind],
                    qlonglong(held), seconds);
        }
        if (const std::optional<qint64> at = log.reportAt())
            next = std::min(next.value_or(*at), *at);
    }
    if (next)
        m_refusalReport.start(std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(*next - now)));
}

const QByteArray &PhoneServer::page()
{
    if (!m_page) {
        QByteArray bytes;
        QFile file(m_options.pagePath);
        if (file.open(QIODevice::ReadOnly)) {
            QString text = QString::fromUtf8(file.readAll());
            text.replace(portPlaceholder, QString::number(webSocketPort()));
            bytes = text.toUtf8();
        }
        // Cached even when empty: a page missing now is missing for good.
        m_page = bytes;
    }
    return *m_page;
}

QString PhoneServer::displayName() const
{
    return tr("手机");
}

QString PhoneServer::summary() const
{
    return m_phones > 0 ? tr("%n 台手机已连接", nullptr, m_phones) : QString();
}

void PhoneServer::setPhones(int phones)
{
    if (phones == m_phones)
        return;
    const bool wasActive = active();
    m_phones = phones;
    Q_EMIT phonesChanged();
    Q_EMIT summaryChanged();
    if (active() != wasActive)
        Q_EMIT activeChanged();
}

void PhoneServer::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

} // namespace tovrin
