#pragma once

#include "CommandInterpreter.h"
#include "ControllerState.h"

#include <QByteArray>
#include <QByteArrayList>
#include <QElapsedTimer>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <utility>

class QTcpServer;
class QTcpSocket;

namespace tovrin::sim {

// A TCP server that behaves like sys-botbase on a console: same framing, replies, pacing and one
// shared virtual controller, plus faults a real console shows now and then. Everything runs on the
// owning thread's event loop, so tests can drive it and a client in one thread.
//
// Lines are handled the way the console's main loop does it: each pass takes at most one line from
// every client, in order of connection, then sleeps paceMs() (mainLoopSleepTime). With a pace of 0
// a new pass starts as soon as the event loop is free; bytes that reach an idle console start one at
// once. A client whose pending bytes hold no "\n" stalls the whole pass until the line is complete
// or the client goes, as on the console. So does a screenshot: the console captures the screen and
// sends it before its loop goes on, so no line of any client is handled until the last byte of a
// pixelPeek answer is in the kernel, screenshotMs() after its line at the earliest.
class SimulatedConsole : public QObject
{
    Q_OBJECT

public:
    // One handled line. `text` is the line exactly as received without its final "\n"; a "\r"
    // before it is kept. `ms` counts from the construction of the console and is taken when the
    // line is handled, not when its bytes arrived: that is when the console sees it. `us` is the
    // same moment in microseconds, for timing checks finer than a millisecond (turbo, macros).
    struct Line
    {
        qint64 ms = 0;
        int client = 0;
        QByteArray text;
        qint64 us = 0;

        friend bool operator==(const Line &, const Line &) = default;
    };

    // Gap between the bytes of a reply sent byte by byte.
    static constexpr int byteGapMs = 3;
    // How long passes without a sleep run back to back before the event loop gets a turn.
    static constexpr qint64 maxBusyNs = 2'000'000;
    // Capture and Wi-Fi: a 2.x console takes about this long to answer pixelPeek, and a client
    // that streams the screen gets about a frame a second.
    static constexpr int defaultScreenshotMs = 700;
    // A screenshot leaves in even pieces this far apart, as the console's Wi-Fi lets it go.
    static constexpr int screenshotPieceMs = 20;

    explicit SimulatedConsole(QObject *parent = nullptr);
    ~SimulatedConsole() override;

    // Port 0 picks a free port. Listening again closes the previous listener, not the clients.
    bool listen(const QHostAddress &address = QHostAddress(QHostAddress::LocalHost), quint16 port = 0);
    bool isListening() const;
    QHostAddress address() const { return m_address; }
    quint16 port() const { return m_port; }
    QString errorString() const { return m_errorString; }

    QString version() const { return QString::fromUtf8(m_interpreter.version()); }
    void setVersion(const QString &version) { m_interpreter.setVersion(version.toUtf8()); }
    // std::nullopt: no game is running, and getTitleID answers an empty line.
    std::optional<quint64> titleId() const { return m_interpreter.titleId(); }
    void setTitleId(std::optional<quint64> titleId) { m_interpreter.setTitleId(titleId); }
    // Another game starts (its name in the console's language), or none with std::nullopt; a
    // client may do the same with the simulator's own "simGame TITLEID NAME" or "simGame none".
    QByteArray gameName() const { return m_interpreter.gameName(); }
    void setGame(std::optional<quint64> titleId, const QByteArray &name) { m_interpreter.setGame(titleId, name); }
    // How many lines with this command (its first word or words) were handled.
    int queries(QByteArrayView command) const;
    // mainLoopSleepTime; clients change it with "configure mainLoopSleepTime N".
    int paceMs() const { return m_interpreter.paceMs(); }
    void setPaceMs(int ms);
    bool echoCommands() const { return m_interpreter.echoCommands(); }

    // Faults. A sleeping console leaves getVersion and getTitleID unanswered; input still acts
    // and echoes still go out.
    bool isSleeping() const { return m_sleeping; }
    void setSleeping(bool sleeping) { m_sleeping = sleeping; }
    // Close a connection once it has had this many lines handled (their replies go out first,
    // later input is dropped); checked per line, so it also applies to clients already connected.
    // 0 closes every new connection as soon as it is accepted; negative (the default) never closes.
    int closeAfterLines() const { return m_closeAfterLines; }
    void setCloseAfterLines(int lines) { m_closeAfterLines = lines; }
    // Stop listening so connects are refused; turning it off listens again on the same address
    // and port, and returns false (see errorString()) if that fails. Connected clients stay.
    bool isRefusingConnections() const { return m_refusing; }
    bool setRefusingConnections(bool refusing);
    // Write every byte of the output in its own write, byteGapMs apart; a screenshot still goes in
    // its pieces.
    bool isByteByByte() const { return m_byteByByte; }
    void setByteByByte(bool byteByByte) { m_byteByByte = byteByByte; }
    // Hold each reply and echo this long after its line is handled; the loop goes on meanwhile.
    int replyDelayMs() const { return m_replyDelayMs; }
    void setReplyDelayMs(int ms) { m_replyDelayMs = ms < 0 ? 0 : ms; }
    // A console whose main loop hangs: nothing more is read from any client, so the kernel's
    // buffers fill and the client's writes stall; turning it back on reads what waited.
    bool isReading() const { return m_reading; }
    void setReading(bool reading);
    // The whole console stops, as a process stopped with SIGSTOP: nothing is read, handled or
    // sent, and new connections complete in the kernel's backlog but are not taken. Thawing takes
    // what waited and goes on.
    bool isFrozen() const { return m_frozen; }
    void setFrozen(bool frozen);
    // The service restarts (the console rebooted): every connection is reset, the controller is
    // detached and let go, and the settings clients changed are back to their defaults.
    void restart();
    // Every connection is reset, as when the console's Wi-Fi drops; the controller keeps its state.
    void dropConnections();
    // A game starts local wireless play: the console turns its Wi-Fi off for this long. Every
    // connection is reset and nothing is served meanwhile (connections wait, unanswered).
    void startLocalWireless(std::chrono::milliseconds offFor);
    // The 3.x builds serve one client at a time: another connection completes in the backlog and
    // waits, unread and unanswered, until every client before it has gone.
    bool servesOneClient() const { return m_oneClient; }
    void setServesOneClient(bool one);
    // Bytes sent to each new client right after it connects, asked for by nobody.
    QByteArray unsolicitedOnConnect() const { return m_unsolicitedOnConnect; }
    void setUnsolicitedOnConnect(const QByteArray &bytes) { m_unsolicitedOnConnect = bytes; }
    // Send bytes nobody asked for now, behind any output already queued for that client.
    bool sendToClient(int client, const QByteArray &bytes);
    // Returns how many clients it went to.
    int sendToAll(const QByteArray &bytes);

    // How long the answer to pixelPeek takes from its line to its last byte; 0 sends it at once.
    int screenshotMs() const { return m_screenshotMs; }
    void setScreenshotMs(int ms) { m_screenshotMs = ms < 0 ? 0 : ms; }
    // See CommandInterpreter::setScreenReply(): bytes sent in place of the screen, at its pace.
    std::optional<QByteArray> screenReply() const { return m_interpreter.screenReply(); }
    void setScreenReply(std::optional<QByteArray> bytes) { m_interpreter.setScreenReply(std::move(bytes)); }
    // The frame the last screenshot showed, counting from 1.
    quint32 screenFrame() const { return m_interpreter.frame(); }
    // A screenshot is on its way, and every line waits.
    bool isSendingScreenshot() const { return m_screenshotClient != 0; }

    ControllerState controller() const { return m_interpreter.controller(); }
    // HOME presses the system acted on; one that attached the controller is missed, as on the console.
    int homeActions() const { return m_interpreter.homeActions(); }

    QList<Line> lines() const { return m_lines; }
    // The handled lines' texts alone, without a "\r" before the line end.
    QByteArrayList lineTexts() const;
    void clearLines() { m_lines.clear(); }

    int connectionsAccepted() const { return m_connectionsAccepted; }
    int clientCount() const { return static_cast<int>(m_clients.size()); }
    // Milliseconds on the clock used for Line::ms.
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    // The clock of Line::us.
    qint64 elapsedUs() const { return m_clock.nsecsElapsed() / 1000; }

Q_SIGNALS:
    void lineReceived(int client, qint64 ms, const QByteArray &line);
    void controllerChanged(const tovrin::sim::ControllerState &state);
    void clientConnected(int client);
    // Once the console is done with the client: lines that arrived before it went are handled.
    void clientDisconnected(int client);
    // A pass waits for the rest of this client's line; every client waits with it.
    void stalled(int client);
    // The kernel has the last byte of a pixelPeek answer; lines are handled again. `frame` is 0
    // for a screenReply(). Not sent for an answer cut off by the connection's end.
    void screenshotSent(int client, quint32 frame);

private:
    struct Client;

    void acceptConnections();
    void onReadyRead(int number);
    void onDisconnected(int number);
    void schedulePass();
    void onPassTimer();
    void runPass();
    // One line of every client with one; false when a partial line stops it.
    bool runOnePass();
    void handleLine(Client &client, const QByteArray &line);
    void enqueue(Client &client, const QByteArray &bytes, int delayMs, bool screenshot = false, quint32 frame = 0);
    void flushOutput(Client &client);
    // Writes the front of the client's output, or what of it is due; false when it has to wait.
    bool writeNext(Client &client, std::optional<quint32> *screenshotDone);
    bool writeScreenshot(Client &client, std::optional<quint32> *done);
    void onBytesWritten(int number);
    void endScreenshot();
    void beginClose(Client &client);
    void resetClients();
    bool hasPendingInput() const;
    void scheduleReap();
    void reapClients();
    Client *findClient(int number) const;

    CommandInterpreter m_interpreter;
    QTcpServer *m_server = nullptr;
    QHostAddress m_address = QHostAddress(QHostAddress::LocalHost);
    quint16 m_port = 0;
    QString m_errorString;
    QElapsedTimer m_clock;
    QTimer m_passTimer;

    std::map<int, std::unique_ptr<Client>> m_clients;
    int m_connectionsAccepted = 0;
    int m_passFrom = 0; // client number the current pass continues at; 0 between passes
    int m_stalledOn = 0; // client whose partial line holds the pass
    bool m_reapScheduled = false;

    QList<Line> m_lines;

    bool m_sleeping = false;
    int m_closeAfterLines = -1;
    bool m_oneClient = false;
    bool m_refusing = false;
    bool m_byteByByte = false;
    bool m_reading = true;
    bool m_frozen = false;
    int m_replyDelayMs = 0;
    QByteArray m_unsolicitedOnConnect;
    int m_screenshotMs = defaultScreenshotMs;
    int m_screenshotClient = 0; // whose screenshot is on its way; 0 for none
};

} // namespace tovrin::sim
