#pragma once

#include "DnsSdPublisher.h"
#include "model/InputSource.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <QVariant>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace tovrin {

class PadState;

struct PhoneServerOptions
{
    // All interfaces: phones are elsewhere on the LAN. Tests bind loopback on free ports (0).
    QHostAddress address = QHostAddress(QHostAddress::Any);
    quint16 httpPort = 8787;
    quint16 webSocketPort = 8788;
    // The page as a file; "__WS_PORT__" in it becomes the WebSocket port. Missing: an empty page.
    QString pagePath = QStringLiteral(":/phone/pad.html");
    // Where url() finds the machine's LAN addresses; LocalNetwork::ipv4Addresses when empty.
    std::function<QStringList()> lanAddresses;
    // A phone that vanishes without closing (Wi-Fi gone, battery dead) would otherwise hold its
    // buttons until TCP gives up, which can take hours.
    std::chrono::milliseconds pingInterval {2000};
    std::chrono::milliseconds pongDeadline {6000};
    // An HTTP client that connects and never asks for anything.
    std::chrono::milliseconds requestTimeout {10000};
};

// Turns phones on the LAN into controllers: an HTTP listener hands out the phone page, and every
// WebSocket connection the page opens is one phone whose messages feed the pad under its own
// input source. Runs on the GUI thread; started once, never stopped.
class PhoneServer : public QObject
{
    Q_OBJECT
    Q_PROPERTY(int phones READ phones NOTIFY phonesChanged)
    Q_PROPERTY(QVariant error READ errorValue NOTIFY errorChanged)

public:
    using Options = PhoneServerOptions;

    // The single read of an HTTP request.
    static constexpr qsizetype httpReadLimit = 8192;
    // Phone messages are a few dozen bytes; anything past this closes the connection.
    static constexpr qsizetype maxMessageSize = 64 * 1024;
    static constexpr QLatin1StringView serviceType {"_tovrin._tcp"};
    static constexpr QLatin1StringView portPlaceholder {"__WS_PORT__"};

    // The pad outlives this object. Nothing listens until start().
    PhoneServer(
        PadState &pad, std::unique_ptr<DnsSdPublisher> publisher, Options options = {}, QObject *parent = nullptr);
    ~PhoneServer() override;

    // Opens both listeners and advertises the WebSocket one; failures end up in error. Once only.
    void start();

    // Open WebSocket connections.
    int phones() const { return m_phones; }
    // The last failure, for display; never cleared.
    const std::optional<QString> &error() const { return m_error; }
    // "http://" + the first LAN address + ":" + the HTTP port, read afresh on every call; nothing
    // without a LAN address.
    std::optional<QString> url() const;

    // The ports listened on (the ones picked when 0 was asked for); the asked-for ones until then.
    quint16 httpPort() const;
    quint16 webSocketPort() const;

Q_SIGNALS:
    void phonesChanged();
    void errorChanged();

private:
    struct Phone
    {
        QWebSocket *socket = nullptr;
        // Runs from the first unanswered ping; its pong stops it.
        QTimer *deadline = nullptr;
    };

    // notCreated: there was not even a socket, and nothing more is started.
    enum class Listening : quint8 { yes, failed, notCreated };
    Listening listen(QTcpServer *server, quint16 port);
    void serveHttp(QTcpSocket *socket);
    void serveWebSocket(QWebSocket *socket);
    bool acceptsOrigin(const QWebSocket &socket) const;
    void handle(QByteArrayView payload, const InputSource &source);
    void drop(const QUuid &id);
    void expire(const QUuid &id);
    void pingAll();
    void listenerFailed(QAbstractSocket::SocketError error, const QString &description, quint16 port);
    const QByteArray &page();

    void setPhones(int phones);
    void setError(const QString &error);
    QVariant errorValue() const { return m_error ? QVariant(*m_error) : QVariant(); }

    PadState &m_pad;
    std::unique_ptr<DnsSdPublisher> m_publisher;
    const Options m_options;

    int m_phones = 0;
    std::optional<QString> m_error;

    bool m_started = false;
    QTcpServer *m_http = nullptr;
    QTcpServer *m_wsListener = nullptr;
    QWebSocketServer *m_ws = nullptr;
    QHash<QUuid, Phone> m_clients;
    std::optional<QByteArray> m_page;
    QTimer m_ping;
};

} // namespace tovrin
