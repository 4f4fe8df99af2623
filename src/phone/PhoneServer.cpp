#include "PhoneServer.h"

#include "PhoneHttp.h"
#include "PhoneLog.h"
#include "console/LocalNetwork.h"
#include "model/PadState.h"

#include <QFile>
#include <QPointer>
#include <QSysInfo>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

// An IPv4 peer on a dual-stack listener shows up as ::ffff:a.b.c.d.
QHostAddress plain(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

} // namespace

PhoneServer::PhoneServer(PadState &pad, std::unique_ptr<DnsSdPublisher> publisher, Options options, QObject *parent)
    : QObject(parent), m_pad(pad), m_publisher(std::move(publisher)), m_options(std::move(options))
{
    m_http.cap = m_options.maxHttpConnections;
    m_http.serve = &PhoneServer::serveHttp;
    m_wsListener.cap = m_options.maxHandshakes;
    m_wsListener.serve = &PhoneServer::admitHandshake;
    m_ping.setInterval(m_options.pingInterval);
    connect(&m_ping, &QTimer::timeout, this, &PhoneServer::pingAll);
    m_acceptRetry.setSingleShot(true);
    m_acceptRetry.setInterval(m_options.acceptRetry);
    connect(&m_acceptRetry, &QTimer::timeout, this, [this] {
        m_starved = false;
        updateAccepting();
    });
    m_clock.start();
    m_network = new LocalNetworkWatch(m_options.lanAddresses, this);
    connect(m_network, &LocalNetworkWatch::addressesChanged, this, &PhoneServer::updateUrl);
    updateUrl();
}

PhoneServer::~PhoneServer()
{
    // The sockets go with their servers; what their phones held must not stay pressed.
    const QHash<QUuid, Phone> clients = std::exchange(m_clients, {});
    for (auto it = clients.cbegin(); it != clients.cend(); ++it) {
        it->socket->disconnect(this);
        m_pad.releaseAll(InputSource::phone(it.key()));
    }
}

quint16 PhoneServer::httpPort() const
{
    return m_http.server && m_http.server->isListening() ? m_http.server->serverPort() : m_options.httpPort;
}

quint16 PhoneServer::webSocketPort() const
{
    return m_wsListener.server && m_wsListener.server->isListening() ? m_wsListener.server->serverPort()
                                                                     : m_options.webSocketPort;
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

    m_http.server = new QTcpServer(this);
    if (listen(m_http, m_options.httpPort) == Listening::notCreated)
        return;
    // A port picked by the system is known only now.
    updateUrl();

    m_wsListener.server = new QTcpServer(this);
    m_ws = new QWebSocketServer(u"Tovrin"_s, QWebSocketServer::NonSecureMode, this);
    // Our own limit runs from the accept; this one would only start at the hand-over.
    m_ws->setHandshakeTimeout(m_options.requestTimeout);
    connect(m_ws, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = m_ws->nextPendingConnection())
            serveWebSocket(socket);
    });
    if (listen(m_wsListener, m_options.webSocketPort) != Listening::yes)
        return;
    if (m_publisher)
        m_publisher->publish(serviceType, m_wsListener.server->serverPort());
}

PhoneServer::Listening PhoneServer::listen(Gate &gate, quint16 port)
{
    QTcpServer *server = gate.server;
    server->setMaxPendingConnections(1);
    connect(server, &QTcpServer::newConnection, this, [this, &gate] { takePending(gate); });
    connect(server, &QTcpServer::acceptError, this,
        [this, &gate, port](QAbstractSocket::SocketError error) { acceptFailed(gate, error, port); });
    if (server->listen(m_options.address, port))
        return Listening::yes;
    const QAbstractSocket::SocketError error = server->serverError();
    const QString description = server->errorString();
    qCWarning(lcPhone, "listening on %s port %u failed: %s", qUtf8Printable(m_options.address.toString()), port,
        qUtf8Printable(description));
    // Keep only a listener that runs: httpPort() and webSocketPort() then report the asked-for port.
    gate.server = nullptr;
    delete server;
    if (error == QAbstractSocket::SocketResourceError || error == QAbstractSocket::UnsupportedSocketOperationError) {
        // No socket at all.
        setError(tr("手机服务启动失败：") + description);
        return Listening::notCreated;
    }
    listenerFailed(error, description, port);
    return Listening::failed;
}

void PhoneServer::acceptFailed(Gate &gate, QAbstractSocket::SocketError error, quint16 port)
{
    // Qt stops accepting after every accept error but a temporary one; whether to go on is ours.
    switch (error) {
    case QAbstractSocket::SocketResourceError:
        // Out of file descriptors (or memory). Retrying at once would fail at once, a busy loop;
        // the phones already here keep playing meanwhile.
        if (!std::exchange(m_starvationLogged, true))
            qCWarning(lcPhone, "no file descriptor left: not accepting connections until one frees");
        m_starved = true;
        m_acceptRetry.start();
        updateAccepting();
        return;
    case QAbstractSocket::NetworkError:
        // A client that left before it was accepted.
        updateAccepting();
        return;
    default:
        qCWarning(lcPhone, "accepting on port %u failed: %s", port, qUtf8Printable(gate.server->errorString()));
        listenerFailed(error, gate.server->errorString(), port);
        m_acceptRetry.start();
        return;
    }
}

void PhoneServer::updateAccepting()
{
    for (Gate *gate : {&m_http, &m_wsListener}) {
        if (!gate->server || !gate->server->isListening())
            continue;
        if (m_starved)
            gate->server->pauseAccepting();
        else
            gate->server->resumeAccepting();
    }
}

void PhoneServer::takePending(Gate &gate)
{
    while (gate.open < gate.cap && gate.server->hasPendingConnections()) {
        ++gate.open;
        (this->*gate.serve)(gate.server->nextPendingConnection());
    }
}

void PhoneServer::closed(Gate &gate)
{
    --gate.open;
    takePending(gate);
    if (m_starved) {
        qCInfo(lcPhone, "a connection ended: accepting again");
        m_starved = false;
        m_acceptRetry.stop();
    }
    updateAccepting();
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
    m_starvationLogged = false;
    connect(socket, &QObject::destroyed, this, [this] { closed(m_http); });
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
    // A connection that waited at the cap may have had its request read already, and its
    // readyRead gone by before anyone listened.
    if (socket->bytesAvailable() > 0)
        answerHttp(socket);
}

void PhoneServer::answerHttp(QTcpSocket *socket)
{
    disconnect(socket, &QTcpSocket::readyRead, this, nullptr);
    // One read, whatever it holds: only the request line matters, and a browser sends that in
    // its first packet.
    const QByteArray request = socket->read(httpReadLimit);
    socket->write(PhoneHttp::response(PhoneHttp::requestPath(request), page()));
    // Closes once everything written has gone out.
    socket->disconnectFromHost();
}

namespace {

QString peerKey(const QHostAddress &address, quint16 port)
{
    return address.toString() + u'|' + QString::number(port);
}

} // namespace

void PhoneServer::admitHandshake(QTcpSocket *socket)
{
    m_starvationLogged = false;
    // Every small input message should leave at once, and a head larger than a handshake's is
    // never read in.
    socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
    socket->setSocketOption(QAbstractSocket::SendBufferSizeSocketOption, sendBufferBytes);
    socket->setReadBufferSize(maxHandshakeSize);
    const QString peer = peerKey(socket->peerAddress(), socket->peerPort());
    m_handshakes.insert(peer, socket);
    connect(socket, &QObject::destroyed, this, [this, peer, socket] {
        const auto it = m_handshakes.constFind(peer);
        if (it != m_handshakes.cend() && *it == socket) {
            m_handshakes.erase(it);
            closed(m_wsListener);
        }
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
        qCWarning(lcPhone, "closed a WebSocket handshake from %s: its head passed %lld bytes",
            qUtf8Printable(plain(socket->peerAddress()).toString()), qlonglong(maxHandshakeSize));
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
        closed(m_wsListener);
    }
    // The WebSocket server hands the socket over without a parent.
    socket->setParent(this);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->deleteLater();
        return;
    }
    if (!acceptsOrigin(*socket)) {
        // A page from anywhere else, say a web site open on this computer, must not play.
        qCWarning(lcPhone, "refused a WebSocket from origin %s", qUtf8Printable(socket->origin()));
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        socket->deleteLater();
        return;
    }
    if (m_clients.size() >= m_options.maxPhones) {
        qCWarning(lcPhone, "refused a phone from %s: %d phones are connected already",
            qUtf8Printable(plain(socket->peerAddress()).toString()), m_options.maxPhones);
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated, u"too many phones"_s);
        socket->deleteLater();
        return;
    }
    socket->setMaxAllowedIncomingFrameSize(maxMessageSize);
    socket->setMaxAllowedIncomingMessageSize(maxMessageSize);
    socket->setReadBufferSize(readChunk);

    const QUuid id = QUuid::createUuid();
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    deadline->setInterval(m_options.pongDeadline);
    auto *heldBackTimer = new QTimer(socket);
    heldBackTimer->setSingleShot(true);
    heldBackTimer->setTimerType(Qt::PreciseTimer);
    m_clients.insert(id,
        {socket, deadline, MessageBudget(m_options.messageRate, m_options.messageBurst, m_clock.nsecsElapsed()), {},
            heldBackTimer});
    setPhones(int(m_clients.size()));

    connect(socket, &QWebSocket::disconnected, this, [this, id] { drop(id); });
    connect(socket, &QWebSocket::pong, deadline, &QTimer::stop);
    connect(deadline, &QTimer::timeout, this, [this, id] { expire(id); });
    connect(heldBackTimer, &QTimer::timeout, this, [this, id] { releaseHeldBack(id); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
        [this, id](const QByteArray &message) { receive(message, id); });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, id, socket](const QString &message) {
        const QByteArray bytes = message.toUtf8();
        // Qt counts a fragmented text message partly in characters; hold it to bytes here.
        if (bytes.size() > maxMessageSize) {
            socket->close(QWebSocketProtocol::CloseCodeTooMuchData);
            return;
        }
        receive(bytes, id);
    });
    if (tcp) {
        // Qt answers every ping with a pong, whether or not the phone ever reads them.
        connect(tcp, &QTcpSocket::readyRead, this, [this, id, tcp] {
            if (tcp && tcp->bytesToWrite() > maxUnsent) {
                qCWarning(lcPhone, "dropped a phone that left more than %lld bytes unread", qlonglong(maxUnsent));
                expire(id);
            }
        });
    }
    if (!m_ping.isActive())
        m_ping.start();
}

bool PhoneServer::acceptsOrigin(const QWebSocket &socket) const
{
    // Browsers always send an Origin; programs need not, and cannot be told apart from a phone.
    const QString origin = socket.origin();
    if (origin.isEmpty())
        return true;
    // The page is loaded from our HTTP port: at the numeric address the phone then opens its
    // WebSocket to, or by one of this computer's own names (typed from DNS-SD or the router's
    // list). Any other name is refused: a stranger's DNS can point a name at this machine.
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"http" || url.port(80) != httpPort() || !url.userInfo().isEmpty())
        return false;
    const QHostAddress local = plain(socket.localAddress());
    if (url.host() == u"localhost")
        return local.isLoopback();
    const QHostAddress asked(url.host());
    if (!asked.isNull())
        return plain(asked) == local;
    return isOwnName(url.host());
}

bool PhoneServer::isOwnName(const QString &host) const
{
    QStringList names;
    if (m_options.hostNames) {
        names = m_options.hostNames();
    } else {
        for (const QString &name : {QSysInfo::machineHostName(), m_publisher ? m_publisher->hostName() : QString()}) {
            if (!name.isEmpty())
                names << name << name + u".local"_s;
        }
    }
    return std::any_of(names.cbegin(), names.cend(),
        [&](const QString &name) { return !name.isEmpty() && name.compare(host, Qt::CaseInsensitive) == 0; });
}

void PhoneServer::receive(QByteArrayView payload, const QUuid &id)
{
    const auto it = m_clients.find(id);
    if (it == m_clients.end())
        return;
    const std::optional<PhoneMessage> message = PhoneMessage::parse(payload);
    if (!message)
        return;
    const InputSource source = InputSource::phone(id);
    const qint64 now = m_clock.nsecsElapsed();
    const std::size_t side = static_cast<std::size_t>(message->side);
    if (it->budget.take(now)) {
        // The newest move wins over one held back.
        if (message->kind == PhoneMessage::Kind::stick)
            it->heldBack[side].reset();
        apply(*message, source);
        return;
    }
    // Over the budget. A release still counts, or a flood could leave a button held; a press
    // is dropped; a stick move waits as the newest value of its stick.
    switch (message->kind) {
    case PhoneMessage::Kind::release:
        apply(*message, source);
        break;
    case PhoneMessage::Kind::press:
        break;
    case PhoneMessage::Kind::stick:
        it->heldBack[side] = message->point;
        if (!it->heldBackTimer->isActive())
            it->heldBackTimer->start(
                std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(it->budget.wait(now))));
        break;
    }
}

void PhoneServer::releaseHeldBack(const QUuid &id)
{
    const auto it = m_clients.find(id);
    if (it == m_clients.end())
        return;
    const InputSource source = InputSource::phone(id);
    for (StickSide side : allStickSides) {
        std::optional<StickPoint> &held = it->heldBack[static_cast<std::size_t>(side)];
        if (!held)
            continue;
        const qint64 now = m_clock.nsecsElapsed();
        if (!it->budget.take(now)) {
            it->heldBackTimer->start(
                std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(it->budget.wait(now))));
            return;
        }
        apply(PhoneMessage::stick(side, *std::exchange(held, std::nullopt)), source);
    }
}

void PhoneServer::apply(const PhoneMessage &message, const InputSource &source)
{
    switch (message.kind) {
    case PhoneMessage::Kind::press:
        m_pad.press(message.button, source);
        break;
    case PhoneMessage::Kind::release:
        m_pad.release(message.button, source);
        break;
    case PhoneMessage::Kind::stick:
        m_pad.setStick(message.side, message.point, source);
        break;
    }
}

void PhoneServer::pingAll()
{
    for (const Phone &phone : std::as_const(m_clients)) {
        phone.socket->ping();
        if (!phone.deadline->isActive())
            phone.deadline->start();
    }
}

void PhoneServer::expire(const QUuid &id)
{
    const auto it = m_clients.constFind(id);
    if (it == m_clients.cend())
        return;
    QWebSocket *socket = it->socket;
    drop(id);
    socket->abort();
}

void PhoneServer::drop(const QUuid &id)
{
    const auto it = m_clients.find(id);
    if (it == m_clients.end())
        return;
    QWebSocket *socket = it->socket;
    m_clients.erase(it);
    setPhones(int(m_clients.size()));
    if (m_clients.isEmpty())
        m_ping.stop();
    socket->disconnect(this);
    socket->deleteLater();
    m_pad.releaseAll(InputSource::phone(id));
    if (m_starved) {
        m_starved = false;
        m_acceptRetry.stop();
        updateAccepting();
    }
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

void PhoneServer::setPhones(int phones)
{
    if (phones == m_phones)
        return;
    m_phones = phones;
    Q_EMIT phonesChanged();
}

void PhoneServer::setError(const QString &error)
{
    if (m_error == error)
        return;
    m_error = error;
    Q_EMIT errorChanged();
}

} // namespace tovrin
