#pragma once

#include "MessageBudget.h"
#include "PhoneMessage.h"
#include "model/InputSource.h"
#include "model/PadButton.h"
#include "model/StickPacer.h"
#include "model/StickPoint.h"

#include <QByteArrayView>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUuid>
#include <QWebSocketProtocol>

#include <array>
#include <chrono>
#include <optional>

class QTcpSocket;
class QWebSocket;

namespace tovrin {

class PadState;

// One connected phone. Its messages become pad operations under its own input source, within a
// message budget, and its macro requests and whether it shows the screen signals; it is dropped
// when it stops answering pings or leaves too much unread. However it ends, everything it held is
// released, turbo series included.
class PhoneSession : public QObject
{
    Q_OBJECT

public:
    struct Limits
    {
        std::chrono::milliseconds pongDeadline;
        int messageRate = 0;
        int messageBurst = 0;
    };

    enum class End : quint8 {
        // It closed, or its connection was lost.
        left,
        // A ping went unanswered past the deadline.
        silent,
        // It left more than maxUnsent unread.
        unread,
        // close() was called.
        closed,
    };

    // Phone messages are a few dozen bytes; anything past this closes the connection.
    static constexpr qsizetype maxMessageSize = 64 * 1024;
    // What a phone may leave unread (pongs to its pings, what is sent to it); past it the phone is
    // dropped.
    static constexpr qint64 maxUnsent = 256 * 1024;
    // Bytes read from one phone per turn of the event loop, so a flood cannot starve the others.
    // Qt WebSockets decodes a frame only once it is wholly buffered: the largest one must fit.
    static constexpr qint64 readChunk = maxMessageSize + 1024;

    // Takes the socket. `connection` is the TCP connection under it, whose unread bytes are
    // watched; null when there is none to watch. The pad and the clock outlive this object.
    PhoneSession(QWebSocket *socket, QTcpSocket *connection, PadState &pad, const QElapsedTimer &clock,
        const Limits &limits, QObject *parent = nullptr);
    ~PhoneSession() override;

    const QUuid &id() const { return m_id; }
    // IPv4 peers as IPv4, also on a dual-stack listener.
    const QHostAddress &peer() const { return m_peer; }
    // A button held or a stick pushed off centre.
    bool holdsAnything() const;
    // When, on the clock, a message last changed what it holds or pushes; its start until then.
    // Messages that change nothing (pings, junk, a release of nothing) do not count.
    qint64 lastInputNs() const { return m_lastInputNs; }
    // Its page says it shows the console's screen.
    bool viewing() const { return m_viewing; }

    // Pings it; the deadline runs from the first ping left unanswered.
    void ping();
    // Sends it a text message; drops it (End::unread) when that leaves too much unread.
    void send(const QByteArray &json);
    // Closes it with a close frame and releases everything it held.
    void close(QWebSocketProtocol::CloseCode code, const QString &reason);

Q_SIGNALS:
    // Once, however it ends; what it held is released right after. The owner deletes it.
    void ended(tovrin::PhoneSession::End how);
    // It asked for a macro to start (on) or stop, within its message budget.
    void macroAsked(int id, bool on);
    // viewing() changed, within its message budget.
    void viewingChanged(bool viewing);

private:
    void receive(QByteArrayView payload);
    void apply(const PhoneMessage &message);
    void setViewing(bool viewing);
    void releaseHeldBack();
    void waitForBudget(qint64 now);
    void end(End how);

    QWebSocket *m_socket;
    QPointer<QTcpSocket> m_connection;
    PadState &m_pad;
    const QElapsedTimer &m_clock;
    const QUuid m_id;
    const InputSource m_source;
    const QHostAddress m_peer;
    // Runs from the first unanswered ping; its pong stops it.
    QTimer m_deadline;
    MessageBudget m_budget;
    // Stick moves past the budget wait, newest only, and go as the budget allows.
    std::array<StickPacer<MessageBudget>, 2> m_sticks {StickPacer(m_budget), StickPacer(m_budget)};
    // Presses past the budget wait likewise, with their turbo rates; a release cancels its press.
    PadButtonSet m_pressesHeldBack;
    std::array<int, allPadButtons.size()> m_heldBackRates {};
    QTimer m_heldBackTimer;
    // What this phone holds on the pad, and which of those as turbo series: their releases end
    // the series, since a release message does not say.
    PadButtonSet m_held;
    PadButtonSet m_turbo;
    std::array<StickPoint, 2> m_pushed;
    bool m_viewing = false;
    // Showing the screen waits for the budget like a press; stopping cancels it.
    bool m_viewHeldBack = false;
    qint64 m_lastInputNs;
    bool m_ended = false;
};

} // namespace tovrin
