#pragma once

#include "ControllerState.h"

#include <QByteArray>
#include <QByteArrayView>

#include <optional>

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
};

} // namespace tovrin::sim
