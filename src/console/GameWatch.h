#pragma once

#include "model/PadRest.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <optional>

namespace tovrin {

class SysBotBase;

// How often the running game's name is asked at most, and how long input must have rested first;
// tests shorten them.
struct GameWatchTiming
{
    std::chrono::milliseconds interval {5000};
    std::chrono::milliseconds quiet {1000};
};

// The game the console runs, as the link can tell without disturbing it: while linked, "game name"
// (which does not touch the game) once no input is held and none has changed for a second, at
// most every 5 s; when the name changes, "getTitleID" (the console attaches its debugger to the
// game to answer it: a brief pause) and "game icon" once each. Nothing is asked while an input is
// held: input always goes first. Lives on the session's thread.
class GameWatch : public QObject
{
    Q_OBJECT

public:
    struct Game
    {
        // Empty when no game runs (the HOME menu): then name and icon are empty too.
        QString titleID;
        QString name;
        // The icon as the console sends it: a JPEG; empty when it sent none that reads as one.
        QByteArray icon;

        bool running() const { return !titleID.isEmpty() || !name.isEmpty(); }
        friend bool operator==(const Game &, const Game &) = default;
    };

    using Timing = GameWatchTiming;
    // "game name" answers at most 0x200 bytes of name, "game icon" 0x20000 bytes of JPEG as hex.
    static constexpr qsizetype maxNameBytes = 0x200;
    static constexpr qsizetype maxIconBytes = 0x20000;
    static constexpr qsizetype maxTitleBytes = 64;

    // console and rest (the pad's) outlive this object and live on its thread.
    GameWatch(SysBotBase &console, const PadRest &rest, Timing timing = {}, QObject *parent = nullptr);

    // What runs; nothing while not linked, or before the first answer.
    const std::optional<Game> &game() const { return m_game; }

    // The name a "game name" answer gives; nothing when it says no game runs.
    static std::optional<QString> nameFrom(QByteArrayView answer);
    // The title a "getTitleID" answer gives: sixteen hex digits, upper case; empty when none runs
    // or the answer is not one.
    static QString titleFrom(QByteArrayView answer);
    // The JPEG a "game icon" answer carries: hex (upper case, as the console sends it, or lower),
    // no separators, whole from its start marker to its end marker; empty otherwise.
    static QByteArray jpegFrom(QByteArrayView hex, qsizetype maxBytes);

Q_SIGNALS:
    void gameChanged();

private:
    using Clock = PadRest::Clock;

    void schedule();
    void onTimer();
    void askName();
    void askDetails(const QString &name);
    void setGame(const std::optional<Game> &game);

    SysBotBase &m_console;
    const PadRest &m_rest;
    const Timing m_timing;
    QTimer m_timer;
    Clock::time_point m_lastAsked {};
    bool m_asking = false;
    // A name whose title and icon are still to be asked.
    std::optional<QString> m_pendingName;
    std::optional<Game> m_game;
};

} // namespace tovrin
