#pragma once

#include "DnsSdPublisher.h"
#include "LogThrottle.h"
#include "PhoneListener.h"
#include "PhoneMacro.h"
#include "PhoneSession.h"
#include "model/InputService.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QElapsedTimer>
#include <QHash>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QUuid>
#include <QVariant>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QTcpSocket;
class QWebSocket;
class QWebSocketServer;

namespace tovrin {

class LocalNetworkWatch;
class PadState;

struct PhoneServerOptions
{
    // All interfaces: phones are elsewhere on the LAN. Tests bind loopback on free ports (0).
    QHostAddress address = QHostAddress(QHostAddress::Any);
    quint16 httpPort = 8787;
    quint16 webSocketPort = 8788;
    // The page as a file; "__WS_PORT__" in it becomes the WebSocket port. Missing: an empty page.
    QString pagePath = QStringLiteral(":/phone/pad.html");
    // How the machine's LAN addresses are read, when the network changes; LocalNetwork::ipv4Addresses
    // when empty.
    std::function<QStringList()> lanAddresses;
    // This computer's own names, by which a phone may have opened the page; when empty, the host
    // name and the DNS-SD publisher's, each also with ".local".
    std::function<QStringList()> hostNames;
    // A phone that vanishes without closing (Wi-Fi gone, battery dead) would otherwise hold its
    // buttons until TCP gives up, which can take hours.
    std::chrono::milliseconds pingInterval {2000};
    std::chrono::milliseconds pongDeadline {6000};
    // How long an HTTP connection or a WebSocket handshake may last from its accept, however
    // slowly its bytes trickle in.
    std::chrono::milliseconds requestTimeout {10000};
    // Limits that keep one hostile client on the LAN from taking the process's file descriptors,
    // its memory or the console. When open HTTP connections or pending handshakes reach theirs,
    // that listener stops accepting until one ends; a phone past maxPhones is turned away unless
    // an idle one gives way to it.
    int maxHttpConnections = 64;
    int maxHandshakes = 64;
    int maxPhones = 32;
    // Phones from one address: a client answering pings must not hold every place.
    int maxPhonesPerAddress = 4;
    // With every place taken, the phone idle longest gives way to a new one: one that holds
    // nothing and has changed nothing on the pad for this long.
    std::chrono::milliseconds idleBeforeEviction {30000};
    // Lines about refused or dropped clients: at most one per cause in this time, and then how
    // many more there were.
    std::chrono::milliseconds refusalLogInterval {10000};
    // Messages one phone may send a second, after a burst. The page sends at most a few hundred a
    // second; past this, presses and stick moves wait for the budget (moves as their newest value).
    int messageRate = 1000;
    int messageBurst = 200;
    // With no file descriptor left, accepting rests until a connection ends or this has passed.
    std::chrono::milliseconds acceptRetry {1000};
};

// Turns phones on the LAN into controllers: an HTTP listener hands out the phone page, and every
// WebSocket connection the page opens is one phone whose messages feed the pad under its own
// input source. Phones are told the macros there are and which play, and may ask for one to start
// or stop. While the user shares it, phones may see the console's screen: they are told of each
// new picture and fetch it over HTTP, so that its bytes never queue before their input. Runs on
// the input thread; started once, never stopped.
class PhoneServer : public InputService
{
    Q_OBJECT
    Q_PROPERTY(int phones READ phones NOTIFY phonesChanged)
    Q_PROPERTY(QVariant error READ errorValue NOTIFY errorChanged)
    // For the views: empty without a LAN address.
    Q_PROPERTY(QString url READ urlText NOTIFY urlChanged)
    Q_PROPERTY(int screenViewers READ screenViewers NOTIFY screenViewersChanged)

public:
    using Options = PhoneServerOptions;

    // The single read of an HTTP request.
    static constexpr qsizetype httpReadLimit = 8192;
    // Phone messages are a few dozen bytes; anything past this closes the connection.
    static constexpr qsizetype maxMessageSize = PhoneSession::maxMessageSize;
    // A WebSocket handshake's request head; a bigger one closes the connection.
    static constexpr qsizetype maxHandshakeSize = 16 * 1024;
    // What a phone may leave unread (pongs to its pings); past it the phone is dropped.
    static constexpr qint64 maxUnsent = PhoneSession::maxUnsent;
    // Bytes read from one phone per turn of the event loop (PhoneSession).
    static constexpr qint64 readChunk = PhoneSession::readChunk;
    // The kernel's share of what a phone leaves unread: pings and the odd macro list.
    static constexpr int sendBufferBytes = 64 * 1024;
    // What one macro list tells phones at most: a page has no room for more, and a list of
    // anything the user typed must stay far below what a phone may leave unread.
    static constexpr qsizetype maxPhoneMacros = 64;
    static constexpr qsizetype maxMacroNameLength = 64;
    static constexpr QLatin1StringView serviceType {"_tovrin._tcp"};
    static constexpr QLatin1StringView portPlaceholder {"__WS_PORT__"};

    // The pad outlives this object. Nothing listens until start().
    PhoneServer(
        PadState &pad, std::unique_ptr<DnsSdPublisher> publisher, Options options = {}, QObject *parent = nullptr);
    ~PhoneServer() override;

    // Opens both listeners and advertises the WebSocket one; failures end up in error. Once only.
    void start() override;
    QString displayName() const override;
    // Phones need no switch: the page is served whenever Tovrin runs.
    bool enabled() const override { return true; }
    bool active() const override { return m_phones > 0; }
    // "2 phones connected"; nothing without one.
    QString summary() const override;

    // Open WebSocket connections.
    int phones() const { return m_phones; }
    // The last failure, for display; never cleared.
    const std::optional<QString> &error() const { return m_error; }
    // "http://" + the first LAN address + ":" + the HTTP port, following the network's changes;
    // nothing without a LAN address.
    const std::optional<QString> &url() const { return m_url; }

    // The ports listened on (the ones picked when 0 was asked for); the asked-for ones until then.
    quint16 httpPort() const;
    quint16 webSocketPort() const;

    // The macros phones may start, in the order they list them. Every open phone is sent the list
    // when what it would show changes, and every new one once it has connected.
    void setMacros(const QList<PhoneMacro> &macros);
    const QList<PhoneMacro> &macros() const { return m_macros; }

    // Whether phones may see the console's screen at all: the user's switch, off at first. Every
    // open phone is told when it changes, and every new one once it has connected.
    void setScreenShared(bool shared);
    bool screenShared() const { return m_screenShared; }
    // The newest picture of the screen, a JPEG; empty for none (the console unlinked, say). Kept
    // as it is, shared, not copied. Each one is a new frame with a serial number of its own, and
    // the phones viewing the screen are told of it.
    void setScreen(const QByteArray &jpeg);
    // Phones showing the screen now: their page visible, its picture open, the screen shared.
    // Pictures are worth taking only while there is one.
    int screenViewers() const { return m_screenViewers; }

Q_SIGNALS:
    void phonesChanged();
    void errorChanged();
    void urlChanged();
    // A phone asked for a macro to start (on) or stop. The id is the phone's word: it may name no
    // macro at all.
    void macroAsked(int id, bool on);
    void screenViewersChanged();

private:
    // What gets a line of its own at most once per refusalLogInterval.
    enum class Refusal : quint8 { origin, perAddress, full, handshakeSize, unread, evicted, host };
    static constexpr std::size_t refusalKinds = 7;

    PhoneListener::Listening listen(PhoneListener *&listener, quint16 port, void (PhoneServer::*serve)(QTcpSocket *));
    void descriptorFreed();
    void serveHttp(QTcpSocket *socket);
    void answerHttp(QTcpSocket *socket);
    void serveScreen(QTcpSocket *socket, QByteArrayView request);
    void admitHandshake(QTcpSocket *socket);
    void handshakeProgress(QTcpSocket *socket);
    void serveWebSocket(QWebSocket *socket);
    void refuse(QWebSocket *socket, const QString &reason);
    PhoneSession *idlest() const;
    void sessionEnded(PhoneSession *session, PhoneSession::End how);
    void viewingChanged(PhoneSession *session, bool viewing);
    void updateScreenMessage();
    void updateScreenViewers();
    QStringList ownNames() const;
    void listenerFailed(QAbstractSocket::SocketError error, const QString &description, quint16 port);
    const QByteArray &page();
    // Nothing: this line is held back. Otherwise what to add to it: how many were held back.
    std::optional<QByteArray> mayLog(Refusal refusal);
    void reportRefusals();

    void setPhones(int phones);
    void setError(const QString &error);
    QVariant errorValue() const { return m_error ? QVariant(*m_error) : QVariant(); }
    QString urlText() const { return m_url.value_or(QString()); }
    void updateUrl();

    PadState &m_pad;
    std::unique_ptr<DnsSdPublisher> m_publisher;
    LocalNetworkWatch *m_network = nullptr;
    std::optional<QString> m_url;
    const Options m_options;

    int m_phones = 0;
    std::optional<QString> m_error;

    bool m_started = false;
    PhoneListener *m_http = nullptr;
    PhoneListener *m_wsListener = nullptr;
    QWebSocketServer *m_ws = nullptr;
    // Handshakes accepted and not yet phones, by the peer they come from.
    QHash<QString, QTcpSocket *> m_handshakes;
    QHash<QUuid, PhoneSession *> m_sessions;
    std::optional<QByteArray> m_page;
    QList<PhoneMacro> m_macros;
    // The list as phones get it.
    QByteArray m_macrosMessage;
    bool m_screenShared = false;
    QByteArray m_screen;
    // The newest frame's serial number, never reused while this lives (a page that saw serial 3
    // must take the next frame for a new one, even after a time without any); 0 before the first.
    qint64 m_screenSerial = 0;
    // When the newest frame came, on m_clock.
    qint64 m_screenAtNs = 0;
    // {"t":"screen","shared":true,"n":7} as every phone gets it.
    QByteArray m_screenMessage;
    int m_screenViewers = 0;
    QTimer m_ping;
    // Out of file descriptors: said once in the log until a connection is accepted again.
    bool m_starvationLogged = false;
    std::array<LogThrottle, refusalKinds> m_refusalLog;
    QTimer m_refusalReport;
    QElapsedTimer m_clock;
};

} // namespace tovrin
