#pragma once

#include "ControllerState.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>
#include <utility>

namespace tovrin::sim {

// What sys-botbase does with one command line, without sockets or clocks: the reply it prints,
// whether it echoes, and what happens to the virtual controller and the console's settings.
class CommandInterpreter
{
public:
    static constexpr int defaultPaceMs = 50;

    struct Outcome
    {
        std::optional<QByteArray> reply; // set for queries only; may be an empty line "\n"
        bool echo = false; // echo the line back after the reply
        bool controllerChanged = false;
        // The reply is a screenshot, which the console takes its time to send.
        bool screenshot = false;
        quint32 frame = 0; // the screenshot's frame; 0 for a test's own bytes
    };

    // `line` is one received line without its final "\n" (a "\r" may remain).
    Outcome handle(QByteArrayView line);

    QByteArray version() const { return m_version; }
    void setVersion(const QByteArray &version) { m_version = version; }
    // std::nullopt means no game is running.
    std::optional<quint64> titleId() const { return m_titleId; }
    void setTitleId(std::optional<quint64> titleId) { m_titleId = titleId; }
    // The running game's name, in the console's language; "game name" answers it.
    QByteArray gameName() const { return m_gameName; }
    void setGame(std::optional<quint64> titleId, const QByteArray &name);
    // The running game's icon as "game icon" sends it: a small JPEG of a colour the title gives.
    static QByteArray iconOf(quint64 titleId);
    // What "game name" and "game icon" answer with no game running.
    static constexpr QByteArrayView noGameReply {"nsGetApplicationControlData() failed: 0x1f4\n"};
    int paceMs() const { return m_paceMs; }
    void setPaceMs(int ms) { m_paceMs = ms < 0 ? 0 : ms; }
    bool echoCommands() const { return m_echoCommands; }

    // The frame the last pixelPeek showed, counting from 1; 0 before the first.
    quint32 frame() const { return m_frame; }
    // A test's own answer to pixelPeek, sent as given (a garbled or cut-short line) in place of the
    // screen, which it does not draw; std::nullopt answers the screen again. Empty bytes answer
    // nothing.
    std::optional<QByteArray> screenReply() const { return m_screenReply; }
    void setScreenReply(std::optional<QByteArray> bytes) { m_screenReply = std::move(bytes); }
    // The console rebooted: what it is, its game and the screen's frame count stay, what clients
    // did to it goes.
    void restart();

    const ControllerState &controller() const { return m_controller; }
    // HOME presses the system acted on (opened the HOME menu).
    int homeActions() const { return m_homeActions; }

private:
    void attach();
    void press(QByteArrayView name, bool down);
    void setStick(QByteArrayView side, QByteArrayView x, QByteArrayView y);
    void configure(QByteArrayView key, QByteArrayView value);

    QByteArray m_version = QByteArrayLiteral("2.5");
    std::optional<quint64> m_titleId = Q_UINT64_C(0x0100ABF008968000);
    QByteArray m_gameName = QByteArrayLiteral("Sim Quest");
    int m_paceMs = defaultPaceMs;
    bool m_echoCommands = false;
    ControllerState m_controller;
    int m_homeActions = 0;
    quint32 m_frame = 0;
    std::optional<QByteArray> m_screenReply;
};

} // namespace tovrin::sim
