#pragma once

#include "InputSource.h"
#include "MacroScript.h"
#include "PadButton.h"
#include "StickPoint.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>

#include <chrono>
#include <map>
#include <memory>
#include <vector>

namespace tovrin {

class PadInput;

// How a macro's trigger (a key, a gamepad button) plays it: once per press, for as long as it is
// held (repeating), or started by one press and stopped by the next.
enum class MacroTrigger : quint8 { press, hold, toggle };

// A macro as the player needs it.
struct Macro
{
    int id = 0;
    QString name;
    std::vector<MacroNode> nodes;
    // Passes per play; 0 repeats until stopped.
    int repeat = 1;
    MacroTrigger trigger = MacroTrigger::press;

    friend bool operator==(const Macro &, const Macro &) = default;
};

// Plays macros on the pad, each under its own input source (InputSource::macro(id)) so that it
// merges with every other source: a button the macro lets go stays down while a key holds it.
// Steps run on a schedule kept from the start of the play, so timer lateness never adds up.
// Lives on the pad's thread; the pad outlives it.
class MacroPlayer : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;

    explicit MacroPlayer(PadInput &pad, QObject *parent = nullptr);
    ~MacroPlayer() override;

    // The macros there are; a playing one that is gone or changed stops.
    void setMacros(const QList<Macro> &macros);
    const QList<Macro> &macros() const { return m_macros; }

    // Starts it from its beginning (again, when it plays); unknown ids are ignored.
    void play(int id);
    // Lets go of everything it holds at once.
    void stop(int id);
    void stopAll();
    // Its trigger went down or up.
    void trigger(int id, bool down);

    // The ids playing now, ascending.
    QList<int> playing() const;
    bool isPlaying(int id) const { return m_runs.contains(id); }
    bool anyPlaying() const { return !m_runs.empty(); }

Q_SIGNALS:
    // Only when the set of playing macros changes.
    void playingChanged();
    // setMacros() gave other macros.
    void macrosChanged();

private:
    struct Run;

    const Macro *find(int id) const;
    // Runs the steps that are due and schedules the next; ends the run when none is left.
    void advance(int id);
    void finish(int id);

    PadInput &m_pad;
    QList<Macro> m_macros;
    std::map<int, std::unique_ptr<Run>> m_runs;
};

// Records what the pad does, from every source merged, as macro steps with their timing: each
// change of the buttons or sticks ends a step. Lives on the pad's thread.
class MacroRecorder : public QObject
{
    Q_OBJECT

public:
    using Clock = std::chrono::steady_clock;
    // Longer recordings end by themselves, as do ones that reach the macro's step limit.
    static constexpr std::chrono::minutes maxLength {10};

    explicit MacroRecorder(QObject *parent = nullptr);

    // Starts from the pad's state now; a recording already running starts again.
    void start(PadButtonSet buttons, PadSticks sticks);
    // The pad's state changed.
    void change(PadButtonSet buttons, PadSticks sticks);
    // Ends it and hands over the steps, also as ended(); empty when nothing was recorded.
    std::vector<MacroNode> stop();
    bool recording() const { return m_recording; }

Q_SIGNALS:
    // A recording ended, by stop() or at a limit: its steps in the macro format, empty when
    // nothing on the pad moved while it ran.
    void ended(const QString &text);

private:
    // Ends the step in progress at now, its duration kept to whole milliseconds since the start
    // so that rounding never adds up.
    void close(Clock::time_point now);

    bool m_recording = false;
    Clock::time_point m_start;
    std::chrono::milliseconds m_recorded {0};
    MacroStep m_current;
    std::vector<MacroNode> m_steps;
    QTimer m_limit;
};

} // namespace tovrin
