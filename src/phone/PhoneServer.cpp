#include "PhoneServer.h"

#include "PhoneHttp.h"
#include "PhoneMessage.h"
#include "console/LocalNetwork.h"
#include "model/PadState.h"

#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QUrl>
#include <QWebSocket>
#include <QWebSocketServer>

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
    m_ping.setInterval(m_options.pingInterval);
    connect(&m_ping, &QTimer::timeout, this, &PhoneServer::pingAll);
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
    return m_http && m_http->isListening() ? m_http->serverPort() : m_options.httpPort;
}

quint16 PhoneServer::webSocketPort() const
{
    return m_wsListener && m_wsListener->isListening() ? m_wsListener->serverPort() : m_options.webSocketPort;
}

std::optional<QString> PhoneServer::url() const
{
    const QStringList addresses = m_options.lanAddresses ? m_options.lanAddresses() : LocalNetwork::ipv4Addresses();
    if (addresses.isEmpty())
        return std::nullopt;
    return u"http://"_s + addresses.first() + u':' + QString::number(httpPort());
}

void PhoneServer::start()
{
    if (m_started)
        return;
    m_started = true;

    m_http = new QTcpServer(this);
    connect(m_http, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_http->nextPendingConnection())
            serveHttp(socket);
    });
    if (listen(m_http, m_options.httpPort) == Listening::notCreated)
        return;

    m_wsListener = new QTcpServer(this);
    m_ws = new QWebSocketServer(u"Tovrin"_s, QWebSocketServer::NonSecureMode, this);
    m_ws->setHandshakeTimeout(m_options.requestTimeout);
    // Our own listener hands each socket to the WebSocket layer, so that it can turn Nagle's
    // algorithm off first: every small input message should leave at once.
    connect(m_wsListener, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_wsListener->nextPendingConnection()) {
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            m_ws->handleConnection(socket);
        }
    });
    connect(m_ws, &QWebSocketServer::newConnection, this, [this] {
        while (QWebSocket *socket = m_ws->nextPendingConnection())
            serveWebSocket(socket);
    });
    if (listen(m_wsListener, m_options.webSocketPort) != Listening::yes)
        return;
    if (m_publisher)
        m_publisher->publish(serviceType, m_wsListener->serverPort());
}

PhoneServer::Listening PhoneServer::listen(QTcpServer *server, quint16 port)
{
    connect(server, &QTcpServer::acceptError, this, [this, server, port](QAbstractSocket::SocketError error) {
        // Qt stops accepting after a hard accept error; the listener is not restarted.
        listenerFailed(error, server->errorString(), port);
    });
    if (server->listen(m_options.address, port))
        return Listening::yes;
    const QAbstractSocket::SocketError error = server->serverError();
    const QString description = server->errorString();
    // Keep only a listener that runs: httpPort() and webSocketPort() then report the asked-for port.
    if (server == m_http)
        m_http = nullptr;
    else
        m_wsListener = nullptr;
    delete server;
    if (error == QAbstractSocket::SocketResourceError || error == QAbstractSocket::UnsupportedSocketOperationError) {
        // No socket at all.
        setError(tr("手机服务启动失败：") + description);
        return Listening::notCreated;
    }
    listenerFailed(error, description, port);
    return Listening::failed;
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
    auto *timeout = new QTimer(socket);
    timeout->setSingleShot(true);
    connect(timeout, &QTimer::timeout, socket, &QTcpSocket::abort);
    timeout->start(m_options.requestTimeout);

    connect(
        socket, &QTcpSocket::readyRead, this,
        [this, socket, timeout] {
            // One read, whatever it holds: only the request line matters, and a browser sends
            // that in its first packet.
            timeout->stop();
            const QByteArray request = socket->read(httpReadLimit);
            socket->write(PhoneHttp::response(PhoneHttp::requestPath(request), page()));
            // Closes once everything written has gone out.
            socket->disconnectFromHost();
        },
        Qt::SingleShotConnection);
}

void PhoneServer::serveWebSocket(QWebSocket *socket)
{
    if (socket->state() != QAbstractSocket::ConnectedState) {
        delete socket;
        return;
    }
    if (!acceptsOrigin(*socket)) {
        // A page from anywhere else, say a web site open on this computer, must not play.
        socket->setParent(this);
        socket->close(QWebSocketProtocol::CloseCodePolicyViolated);
        socket->deleteLater();
        return;
    }
    // The WebSocket server hands the socket over without a parent.
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(maxMessageSize);
    socket->setMaxAllowedIncomingMessageSize(maxMessageSize);

    const QUuid id = QUuid::createUuid();
    const InputSource source = InputSource::phone(id);
    auto *deadline = new QTimer(socket);
    deadline->setSingleShot(true);
    deadline->setInterval(m_options.pongDeadline);
    m_clients.insert(id, {socket, deadline});
    setPhones(int(m_clients.size()));

    connect(socket, &QWebSocket::disconnected, this, [this, id] { drop(id); });
    connect(socket, &QWebSocket::pong, deadline, &QTimer::stop);
    connect(deadline, &QTimer::timeout, this, [this, id] { expire(id); });
    connect(socket, &QWebSocket::binaryMessageReceived, this,
        [this, source](const QByteArray &message) { handle(message, source); });
    connect(socket, &QWebSocket::textMessageReceived, this, [this, source, socket](const QString &message) {
        const QByteArray bytes = message.toUtf8();
        // Qt counts a fragmented text message partly in characters; hold it to bytes here.
        if (bytes.size() > maxMessageSize) {
            socket->close(QWebSocketProtocol::CloseCodeTooMuchData);
            return;
        }
        handle(bytes, source);
    });
    if (!m_ping.isActive())
        m_ping.start();
}

bool PhoneServer::acceptsOrigin(const QWebSocket &socket) const
{
    // Browsers always send an Origin; programs need not, and cannot be told apart from a phone.
    const QString origin = socket.origin();
    if (origin.isEmpty())
        return true;
    // The page is loaded from our HTTP port at the numeric address the phone then opens its
    // WebSocket to. A name is refused on purpose: a name can be rebound to this machine by a
    // stranger's DNS.
    const QUrl url(origin, QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"http" || url.port(80) != httpPort() || !url.userInfo().isEmpty())
        return false;
    const QHostAddress local = plain(socket.localAddress());
    if (url.host() == u"localhost")
        return local.isLoopback();
    const QHostAddress asked(url.host());
    return !asked.isNull() && plain(asked) == local;
}

void PhoneServer::handle(QByteArrayView payload, const InputSource &source)
{
    const std::optional<PhoneMessage> message = PhoneMessage::parse(payload);
    if (!message)
        return;
    switch (message->kind) {
    case PhoneMessage::Kind::press:
        m_pad.press(message->button, source);
        break;
    case PhoneMessage::Kind::release:
        m_pad.release(message->button, source);
        break;
    case PhoneMessage::Kind::stick:
        m_pad.setStick(message->side, message->point, source);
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
