#include "SimulatedConsole.h"

#include <QTcpServer>
#include <QTcpSocket>

#include <algorithm>
#include <deque>
#include <vector>

namespace tovrin::sim {

struct SimulatedConsole::Client
{
    struct Pending
    {
        QByteArray bytes;
        qint64 dueMs = 0;
        // A screenshot leaves in pieces over its time, then waits until the kernel has it all.
        bool screenshot = false;
        quint32 frame = 0;
        int pieces = 0; // 0 until it is due
        int piecesSent = 0;
        qint64 sendNs = 0;
        qint64 nextPieceNs = 0;

        // Piece k's share of the time; the shares add up to the whole.
        qint64 gapBefore(int piece) const { return sendNs / pieces + (piece < sendNs % pieces ? 1 : 0); }
        bool allWritten() const { return pieces > 0 && piecesSent == pieces; }
    };

    int number = 0;
    QTcpSocket *socket = nullptr;
    QTimer *outputTimer = nullptr; // owned by socket
    QByteArray inbox;
    std::deque<Pending> outbox;
    int handled = 0;
    bool closing = false; // the console is closing this connection; its input is dropped
    bool gone = false; // the connection is down; lines that arrived before still count

    // A live client's partial line still stops a pass, a departed one's never completes.
    bool hasInput() const { return !closing && (gone ? inbox.contains('\n') : !inbox.isEmpty()); }
};

SimulatedConsole::SimulatedConsole(QObject *parent) : QObject(parent), m_server(new QTcpServer(this)), m_passTimer(this)
{
    m_clock.start();
    m_passTimer.setSingleShot(true);
    m_passTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_passTimer, &QTimer::timeout, this, &SimulatedConsole::onPassTimer);
    connect(m_server, &QTcpServer::newConnection, this, &SimulatedConsole::acceptConnections);
}

SimulatedConsole::~SimulatedConsole()
{
    // A socket reports its own disconnection while it is destroyed; nobody is left to hear it.
    for (auto &[number, client] : m_clients) {
        client->socket->disconnect(this);
        delete client->socket;
    }
}

bool SimulatedConsole::listen(const QHostAddress &address, quint16 port)
{
    m_server->close();
    if (!m_server->listen(address, port)) {
        m_errorString = m_server->errorString();
        return false;
    }
    m_address = address;
    m_port = m_server->serverPort();
    m_errorString.clear();
    // Bind anyway, so the port is known and stays ours to open later.
    if (m_refusing)
        m_server->close();
    return true;
}

bool SimulatedConsole::isListening() const
{
    return m_server->isListening();
}

void SimulatedConsole::setPaceMs(int ms)
{
    m_interpreter.setPaceMs(ms);
    // Lowering the pace from outside also cuts short the sleep in progress.
    if (m_passTimer.isActive() && m_passTimer.remainingTime() > paceMs())
        m_passTimer.start(paceMs());
}

bool SimulatedConsole::setRefusingConnections(bool refusing)
{
    m_refusing = refusing;
    if (refusing) {
        m_server->close();
        return true;
    }
    if (m_port == 0 || m_server->isListening())
        return true;
    if (!m_server->listen(m_address, m_port)) {
        m_errorString = m_server->errorString();
        return false;
    }
    if (m_frozen)
        m_server->pauseAccepting();
    return true;
}

bool SimulatedConsole::sendToClient(int client, const QByteArray &bytes)
{
    Client *target = findClient(client);
    if (!target || target->gone || target->closing)
        return false;
    enqueue(*target, bytes, 0);
    return true;
}

int SimulatedConsole::sendToAll(const QByteArray &bytes)
{
    int sent = 0;
    std::vector<int> numbers;
    for (const auto &[number, client] : m_clients)
        numbers.push_back(number);
    for (int number : numbers)
        sent += sendToClient(number, bytes) ? 1 : 0;
    return sent;
}

void SimulatedConsole::setServesOneClient(bool one)
{
    m_oneClient = one;
    acceptConnections();
}

void SimulatedConsole::startLocalWireless(std::chrono::milliseconds offFor)
{
    dropConnections();
    setFrozen(true);
    QTimer::singleShot(offFor, this, [this] { setFrozen(false); });
}

QByteArrayList SimulatedConsole::lineTexts() const
{
    QByteArrayList texts;
    texts.reserve(m_lines.size());
    for (const Line &line : m_lines)
        texts << line.text.chopped(line.text.endsWith('\r') ? 1 : 0);
    return texts;
}

int SimulatedConsole::queries(QByteArrayView command) const
{
    int count = 0;
    for (const QByteArray &text : lineTexts()) {
        if (text == command)
            ++count;
    }
    return count;
}

void SimulatedConsole::acceptConnections()
{
    if (m_frozen)
        return;
    while (!(m_oneClient && !m_clients.empty())) {
        QTcpSocket *socket = m_server->nextPendingConnection();
        if (!socket)
            break;
        const int number = ++m_connectionsAccepted;
        auto client = std::make_unique<Client>();
        client->number = number;
        client->socket = socket;
        client->outputTimer = new QTimer(socket);
        client->outputTimer->setSingleShot(true);
        client->outputTimer->setTimerType(Qt::PreciseTimer);
        // Without this, small writes wait for acknowledgements and byte-by-byte output merges.
        socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        if (!m_reading)
            socket->setReadBufferSize(1);

        connect(client->outputTimer, &QTimer::timeout, this, [this, number] {
            if (Client *c = findClient(number))
                flushOutput(*c);
        });
        connect(socket, &QTcpSocket::readyRead, this, [this, number] { onReadyRead(number); });
        connect(socket, &QTcpSocket::bytesWritten, this, [this, number] { onBytesWritten(number); });
        connect(socket, &QTcpSocket::disconnected, this, [this, number] { onDisconnected(number); });

        Client &added = *client;
        m_clients.emplace(number, std::move(client));
        Q_EMIT clientConnected(number);

        if (m_closeAfterLines == 0)
            beginClose(added);
        else if (!m_unsolicitedOnConnect.isEmpty())
            enqueue(added, m_unsolicitedOnConnect, 0);
        // A connection that waited to be taken may have sent its lines, or gone, meanwhile.
        if (socket->state() != QAbstractSocket::ConnectedState)
            onDisconnected(number);
        else if (socket->bytesAvailable() > 0)
            onReadyRead(number);
    }
}

void SimulatedConsole::setFrozen(bool frozen)
{
    if (frozen == m_frozen)
        return;
    m_frozen = frozen;
    if (frozen) {
        if (m_server->isListening())
            m_server->pauseAccepting();
        m_passTimer.stop();
        setReading(false);
        return;
    }
    if (m_server->isListening())
        m_server->resumeAccepting();
    acceptConnections();
    std::vector<int> numbers;
    for (const auto &[number, client] : m_clients)
        numbers.push_back(number);
    for (int number : numbers) {
        if (Client *client = findClient(number))
            flushOutput(*client);
    }
    setReading(true);
    schedulePass();
}

void SimulatedConsole::restart()
{
    resetClients();
    m_interpreter.restart();
}

void SimulatedConsole::dropConnections()
{
    resetClients();
}

void SimulatedConsole::resetClients()
{
    m_passTimer.stop();
    m_passFrom = 0;
    m_stalledOn = 0;
    m_screenshotClient = 0;
    auto clients = std::exchange(m_clients, {});
    for (auto &[number, client] : clients) {
        client->socket->disconnect(this);
        client->socket->abort();
        client->socket->deleteLater();
        Q_EMIT clientDisconnected(number);
    }
    acceptConnections();
}

void SimulatedConsole::setReading(bool reading)
{
    if (reading == m_reading || (reading && m_frozen))
        return;
    m_reading = reading;
    std::vector<int> numbers;
    for (const auto &[number, client] : m_clients) {
        // A full read buffer makes Qt stop reading the socket; 0 means unbounded.
        client->socket->setReadBufferSize(reading ? 0 : 1);
        numbers.push_back(number);
    }
    if (reading) {
        for (int number : numbers)
            onReadyRead(number);
    }
}

void SimulatedConsole::onReadyRead(int number)
{
    Client *client = findClient(number);
    if (!client || !m_reading)
        return;
    const QByteArray bytes = client->socket->readAll();
    if (client->closing)
        return;
    client->inbox += bytes;
    if (m_stalledOn == number) {
        if (client->inbox.contains('\n')) {
            m_stalledOn = 0;
            m_passTimer.start(0);
        }
        return;
    }
    // An idle console's loop is already polling its clients: the pass runs now, not a turn of the
    // event loop later. A running timer is the sleep after a pass or a pass already due.
    if (m_stalledOn == 0 && !m_passTimer.isActive() && client->hasInput())
        runPass();
}

void SimulatedConsole::onDisconnected(int number)
{
    Client *client = findClient(number);
    if (!client || client->gone)
        return;
    client->gone = true;
    if (!client->closing)
        client->inbox += client->socket->readAll();
    client->outbox.clear();
    client->outputTimer->stop();
    // The console's send fails and its loop goes on without the rest of the screenshot.
    if (m_screenshotClient == number)
        endScreenshot();
    // The console reads what was sent before the close, then drops the client.
    if (m_stalledOn == number) {
        m_stalledOn = 0;
        m_passTimer.start(0);
    } else if (client->hasInput()) {
        schedulePass();
    }
    scheduleReap();
}

void SimulatedConsole::schedulePass()
{
    // A running timer is either the sleep after a pass or a pass already due.
    if (m_stalledOn == 0 && !m_passTimer.isActive())
        m_passTimer.start(0);
}

void SimulatedConsole::onPassTimer()
{
    if (m_frozen)
        return;
    if (m_passFrom == 0 && !hasPendingInput())
        return; // idle until input arrives
    runPass();
}

void SimulatedConsole::runPass()
{
    if (isSendingScreenshot())
        return;
    // Without a sleep the console's loop runs pass after pass; only a long run of them gives the
    // event loop (and whatever else shares this thread) a turn.
    QElapsedTimer busy;
    busy.start();
    while (runOnePass() && paceMs() == 0 && hasPendingInput() && busy.nsecsElapsed() < maxBusyNs)
        ;
    if (m_passFrom != 0)
        return;
    if (paceMs() > 0)
        m_passTimer.start(paceMs());
    else if (hasPendingInput())
        m_passTimer.start(0);
}

bool SimulatedConsole::runOnePass()
{
    for (auto it = m_clients.lower_bound(m_passFrom); it != m_clients.end();) {
        const int number = it->first;
        Client &client = *it->second;
        if (client.hasInput()) {
            const qsizetype end = client.inbox.indexOf('\n');
            if (end < 0) {
                m_passFrom = number;
                m_stalledOn = number;
                Q_EMIT stalled(number);
                return false;
            }
            const QByteArray line = client.inbox.left(end);
            client.inbox.remove(0, end + 1);
            handleLine(client, line);
            if (client.gone && !client.hasInput())
                scheduleReap();
            // The loop is busy sending the screen; the pass goes on with the next client after.
            if (isSendingScreenshot()) {
                m_passFrom = number + 1;
                return false;
            }
        }
        // Handlers of our signals may add clients; look the next one up afresh.
        it = m_clients.upper_bound(number);
    }
    m_passFrom = 0;
    return true;
}

void SimulatedConsole::handleLine(Client &client, const QByteArray &line)
{
    const qint64 us = m_clock.nsecsElapsed() / 1000;
    const qint64 ms = us / 1000;
    ++client.handled;
    m_lines.append(Line {ms, client.number, line, us});
    Q_EMIT lineReceived(client.number, ms, line);

    const CommandInterpreter::Outcome outcome = m_interpreter.handle(line);
    if (outcome.reply && !m_sleeping)
        enqueue(client, *outcome.reply, m_replyDelayMs, outcome.screenshot, outcome.frame);
    if (outcome.echo)
        enqueue(client, line + '\n', m_replyDelayMs);
    if (outcome.controllerChanged)
        Q_EMIT controllerChanged(m_interpreter.controller());

    if (m_closeAfterLines > 0 && client.handled >= m_closeAfterLines)
        beginClose(client);
}

void SimulatedConsole::enqueue(Client &client, const QByteArray &bytes, int delayMs, bool screenshot, quint32 frame)
{
    if (client.gone || bytes.isEmpty())
        return;
    Client::Pending pending {bytes, m_clock.elapsed() + delayMs};
    pending.screenshot = screenshot;
    pending.frame = frame;
    client.outbox.push_back(std::move(pending));
    if (screenshot)
        m_screenshotClient = client.number;
    // A running timer means output is already waiting; this goes behind it.
    if (!client.outputTimer->isActive())
        flushOutput(client);
}

void SimulatedConsole::flushOutput(Client &client)
{
    if (client.gone || m_frozen)
        return;
    const int number = client.number;
    std::optional<quint32> screenshotDone;
    while (!client.outbox.empty() && writeNext(client, &screenshotDone))
        ;
    if (screenshotDone)
        endScreenshot();
    // May report the disconnection at once, so it comes after the client's last use.
    if (client.closing && client.outbox.empty())
        client.socket->disconnectFromHost();
    if (screenshotDone)
        Q_EMIT screenshotSent(number, *screenshotDone);
}

bool SimulatedConsole::writeNext(Client &client, std::optional<quint32> *screenshotDone)
{
    Client::Pending &next = client.outbox.front();
    const qint64 wait = next.dueMs - m_clock.elapsed();
    if (wait > 0) {
        client.outputTimer->start(static_cast<int>(wait));
        return false;
    }
    if (next.screenshot)
        return writeScreenshot(client, screenshotDone);
    if (m_byteByByte) {
        client.socket->write(next.bytes.first(1));
        client.socket->flush();
        next.bytes.remove(0, 1);
        if (next.bytes.isEmpty())
            client.outbox.pop_front();
        client.outputTimer->start(byteGapMs);
        return false;
    }
    client.socket->write(next.bytes);
    client.outbox.pop_front();
    return true;
}

bool SimulatedConsole::writeScreenshot(Client &client, std::optional<quint32> *done)
{
    Client::Pending &shot = client.outbox.front();
    if (shot.pieces == 0) {
        shot.pieces = std::max(1, m_screenshotMs / screenshotPieceMs);
        shot.sendNs = qint64 {m_screenshotMs} * 1'000'000;
        shot.nextPieceNs = m_clock.nsecsElapsed() + shot.gapBefore(0);
    }
    // Each gap counts from the piece before, so a freeze on the way delays the rest rather than
    // sending it in one go.
    while (!shot.allWritten()) {
        const qint64 waitNs = shot.nextPieceNs - m_clock.nsecsElapsed();
        if (waitNs > 0) {
            client.outputTimer->start(static_cast<int>((waitNs + 999'999) / 1'000'000));
            return false;
        }
        const qsizetype from = shot.bytes.size() * shot.piecesSent / shot.pieces;
        const qsizetype to = shot.bytes.size() * (shot.piecesSent + 1) / shot.pieces;
        client.socket->write(shot.bytes.constData() + from, to - from);
        if (++shot.piecesSent < shot.pieces)
            shot.nextPieceNs = m_clock.nsecsElapsed() + shot.gapBefore(shot.piecesSent);
    }
    // The console's send returns once the kernel has taken it all; bytesWritten calls again.
    if (client.socket->bytesToWrite() > 0)
        return false;
    *done = shot.frame;
    client.outbox.pop_front();
    return true;
}

void SimulatedConsole::onBytesWritten(int number)
{
    // Only a screenshot waits for the kernel; all other output keeps to its own timer.
    Client *client = findClient(number);
    if (client && !client->outbox.empty() && client->outbox.front().allWritten() && client->socket->bytesToWrite() == 0)
        flushOutput(*client);
}

void SimulatedConsole::endScreenshot()
{
    m_screenshotClient = 0;
    // The pass it held goes on; m_passFrom says where.
    if (!m_frozen)
        m_passTimer.start(0);
}

void SimulatedConsole::beginClose(Client &client)
{
    if (client.closing)
        return;
    client.closing = true;
    client.inbox.clear();
    if (!client.outputTimer->isActive())
        flushOutput(client);
}

bool SimulatedConsole::hasPendingInput() const
{
    for (const auto &[number, client] : m_clients) {
        if (client->hasInput())
            return true;
    }
    return false;
}

void SimulatedConsole::scheduleReap()
{
    // Deferred, so no caller is left holding a removed client.
    if (m_reapScheduled)
        return;
    m_reapScheduled = true;
    QTimer::singleShot(0, this, &SimulatedConsole::reapClients);
}

void SimulatedConsole::reapClients()
{
    m_reapScheduled = false;
    std::vector<int> done;
    for (const auto &[number, client] : m_clients) {
        if (client->gone && !client->hasInput())
            done.push_back(number);
    }
    for (int number : done) {
        auto node = m_clients.extract(number);
        node.mapped()->socket->disconnect(this);
        node.mapped()->socket->deleteLater();
        Q_EMIT clientDisconnected(number);
    }
    if (!done.empty())
        acceptConnections();
}

SimulatedConsole::Client *SimulatedConsole::findClient(int number) const
{
    const auto it = m_clients.find(number);
    return it == m_clients.end() ? nullptr : it->second.get();
}

} // namespace tovrin::sim
