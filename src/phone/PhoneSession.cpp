#include "PhoneSession.h"

#include "PhoneOrigin.h"
#include "model/PadState.h"

#include <QTcpSocket>
#include <QWebSocket>

#include <algorithm>
#include <utility>

namespace tovrin {

PhoneSession::PhoneSession(QWebSocket *socket, QTcpSocket *connection, PadState &pad, const QElapsedTimer &clock,
    const Limits &limits, QObject *parent)
    : QObject(parent),
      m_socket(socket),
      m_connection(connection),
      m_pad(pad),
      m_clock(clock),
      m_id(QUuid::createUuid()),
      m_source(InputSource::phone(m_id)),
      m_peer(PhoneOrigin::plain(socket->peerAddress())),
      m_budget(limits.messageRate, limits.messageBurst, clock.nsecsElapsed()),
      m_lastInputNs(clock.nsecsElapsed())
{
    socket->setParent(this);
    socket->setMaxAllowedIncomingFrameSize(maxMessageSize);
    socket->setMaxAllowedIncomingMessageSize(maxMessageSize);
    socket->setReadBufferSize(readChunk);

    m_deadline.setSingleShot(true);
    m_deadline.setInterval(limits.pongDeadline);
    m_heldBackTimer.setSingleShot(true);
    m_heldBackTimer.setTimerType(Qt::PreciseTimer);

    connect(socket, &QWebSocket::disconnected, this, [this] { end(End::left); });
    connect(socket, &QWebSocket::pong, &m_deadline, &QTimer::stop);
    connect(&m_deadline, &QTimer::timeout, this, [this] { end(End::silent); });
    connect(&m_heldBackTimer, &QTimer::timeout, this, &PhoneSession::releaseHeldBack);
    // The pad forgot everything (a reset): so does this phone, moves held back included.
    connect(&m_pad, &PadState::everythingReleased, this, [this] {
        for (auto &pacer : m_sticks)
            pacer.forget(m_source);
        m_heldBackTimer.stop();
        m_pressesHeldBack = {};
        m_held = {};
        m_turbo = {};
        m_pushed = {};
    });
    connect(socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &message) { receive(message); });
    connect(socket, &QWebSocket::textMessageReceived, this, [this](const QString &message) {
        const QByteArray bytes = message.toUtf8();
        // Qt counts a fragmented text message partly in characters; hold it to bytes here.
        if (bytes.size() > maxMessageSize) {
            m_socket->close(QWebSocketProtocol::CloseCodeTooMuchData);
            return;
        }
        receive(bytes);
    });
    if (connection) {
        // Qt answers every ping with a pong, whether or not the phone ever reads them.
        connect(connection, &QTcpSocket::readyRead, this, [this, connection] {
            if (connection->bytesToWrite() > maxUnsent)
                end(End::unread);
        });
    }
}

PhoneSession::~PhoneSession()
{
    if (std::exchange(m_ended, true))
        return;
    m_socket->disconnect(this);
    m_pad.releaseAll(m_source);
}

bool PhoneSession::holdsAnything() const
{
    return !m_held.isEmpty() || !m_pressesHeldBack.isEmpty()
        || std::any_of(m_pushed.cbegin(), m_pushed.cend(), [](StickPoint point) { return !point.isCentred(); });
}

void PhoneSession::ping()
{
    m_socket->ping();
    if (!m_deadline.isActive())
        m_deadline.start();
}

void PhoneSession::send(const QByteArray &json)
{
    if (m_ended)
        return;
    m_socket->sendTextMessage(QString::fromUtf8(json));
    // A phone that never reads would otherwise pile up every message here; what it reads of its
    // own accord is checked as its bytes come in.
    if (m_connection && m_connection->bytesToWrite() > maxUnsent)
        end(End::unread);
}

void PhoneSession::close(QWebSocketProtocol::CloseCode code, const QString &reason)
{
    if (m_ended)
        return;
    end(End::closed);
    m_socket->close(code, reason);
}

void PhoneSession::end(End how)
{
    if (std::exchange(m_ended, true))
        return;
    m_deadline.stop();
    m_heldBackTimer.stop();
    m_socket->disconnect(this);
    Q_EMIT ended(how);
    m_pad.releaseAll(m_source);
    if (how == End::silent || how == End::unread)
        m_socket->abort();
}

void PhoneSession::receive(QByteArrayView payload)
{
    if (m_ended)
        return;
    const std::optional<PhoneMessage> message = PhoneMessage::parse(payload);
    if (!message)
        return;
    const qint64 now = m_clock.nsecsElapsed();
    if (message->kind == PhoneMessage::Kind::macro) {
        // Counted like a press, but past the budget dropped rather than kept: a request holds
        // nothing that could be left pressed, and the page shows what plays from the list it is
        // sent, so a dropped one reads as nothing having changed.
        if (m_budget.take(now))
            Q_EMIT macroAsked(message->macroId, message->macroOn);
        return;
    }
    if (message->kind == PhoneMessage::Kind::view) {
        // Like a press and its release: showing waits for the budget, stopping always counts and
        // ends a wait, so a flood can neither leave a phone counted as a viewer nor flip the count
        // faster than the budget.
        const bool spent = m_budget.take(now);
        if (!message->viewOn || spent) {
            m_viewHeldBack = false;
            setViewing(message->viewOn);
        } else {
            m_viewHeldBack = true;
            if (!m_heldBackTimer.isActive())
                waitForBudget(now);
        }
        return;
    }
    if (message->kind == PhoneMessage::Kind::stick) {
        // Past the budget a move waits as the newest of its stick; within it, the newest goes.
        StickPacer<MessageBudget> &pacer = m_sticks[static_cast<std::size_t>(message->side)];
        if (const StickPacer<MessageBudget>::Pushes out = pacer.move(m_source, message->point, now); !out.isEmpty())
            apply(PhoneMessage::stick(message->side, out.last().second));
        else if (!m_heldBackTimer.isActive())
            waitForBudget(now);
        return;
    }
    // Over the budget a release still counts, or a flood could leave a button held; a press waits
    // for the budget, unless its release comes first. Nothing the phone ends up holding is lost.
    const bool spent = m_budget.take(now);
    if (message->kind == PhoneMessage::Kind::release) {
        m_pressesHeldBack.remove(message->button);
        apply(*message);
    } else if (spent) {
        apply(*message);
    } else {
        m_pressesHeldBack.insert(message->button);
        m_heldBackRates[static_cast<std::size_t>(message->button)] = message->turboRate;
        if (!m_heldBackTimer.isActive())
            waitForBudget(now);
    }
}

void PhoneSession::setViewing(bool viewing)
{
    if (viewing == m_viewing)
        return;
    m_viewing = viewing;
    Q_EMIT viewingChanged(viewing);
}

void PhoneSession::releaseHeldBack()
{
    for (PadButton button : allPadButtons) {
        if (!m_pressesHeldBack.contains(button))
            continue;
        const qint64 now = m_clock.nsecsElapsed();
        if (!m_budget.take(now)) {
            waitForBudget(now);
            return;
        }
        m_pressesHeldBack.remove(button);
        apply(PhoneMessage::press(button, m_heldBackRates[static_cast<std::size_t>(button)]));
    }
    if (m_viewHeldBack) {
        const qint64 now = m_clock.nsecsElapsed();
        if (!m_budget.take(now)) {
            waitForBudget(now);
            return;
        }
        m_viewHeldBack = false;
        setViewing(true);
        // Whoever heard it may have ended this phone.
        if (m_ended)
            return;
    }
    for (StickSide side : allStickSides) {
        StickPacer<MessageBudget> &pacer = m_sticks[static_cast<std::size_t>(side)];
        if (!pacer.waiting())
            continue;
        const qint64 now = m_clock.nsecsElapsed();
        const StickPacer<MessageBudget>::Pushes out = pacer.release(now);
        if (out.isEmpty()) {
            waitForBudget(now);
            return;
        }
        apply(PhoneMessage::stick(side, out.last().second));
    }
}

void PhoneSession::waitForBudget(qint64 now)
{
    m_heldBackTimer.start(std::chrono::ceil<std::chrono::milliseconds>(std::chrono::nanoseconds(m_budget.wait(now))));
}

void PhoneSession::apply(const PhoneMessage &message)
{
    // Only a change of what this phone holds counts as input: a client that merely answers pings
    // or repeats itself is idle.
    bool changed = false;
    switch (message.kind) {
    case PhoneMessage::Kind::press: {
        const PadButton button = message.button;
        const bool turbo = message.turboRate > 0;
        const bool held = m_held.contains(button);
        changed = !held || m_turbo.contains(button) != turbo;
        // A hold of the other kind ends first: a plain hold would keep the button down through the
        // series, and a series would go on under the plain hold.
        if (held && m_turbo.contains(button) && !turbo)
            m_pad.releaseTurbo(button, m_source);
        else if (held && !m_turbo.contains(button) && turbo)
            m_pad.release(button, m_source);
        m_held.insert(button);
        if (turbo) {
            m_turbo.insert(button);
            m_pad.pressTurbo(button, m_source, message.turboRate);
        } else {
            m_turbo.remove(button);
            m_pad.press(button, m_source);
        }
        break;
    }
    case PhoneMessage::Kind::release:
        changed = m_held.contains(message.button);
        m_held.remove(message.button);
        if (m_turbo.contains(message.button)) {
            m_turbo.remove(message.button);
            m_pad.releaseTurbo(message.button, m_source);
        } else {
            m_pad.release(message.button, m_source);
        }
        break;
    case PhoneMessage::Kind::stick: {
        StickPoint &pushed = m_pushed[static_cast<std::size_t>(message.side)];
        changed = pushed != message.point;
        pushed = message.point;
        m_pad.setStick(message.side, message.point, m_source);
        break;
    }
    case PhoneMessage::Kind::macro:
    case PhoneMessage::Kind::view:
        // Never applied: receive() passes them on as signals.
        break;
    }
    if (changed)
        m_lastInputNs = m_clock.nsecsElapsed();
}

} // namespace tovrin
