#pragma once

#include "InputSource.h"
#include "PadButton.h"
#include "PadInput.h"
#include "PadOutput.h"
#include "PadTurbo.h"
#include "StickPoint.h"
#include "StickSide.h"

#include <QByteArray>
#include <QObject>
#include <QVarLengthArray>

#include <array>
#include <span>
#include <utility>

namespace tovrin {

// The one merged controller. Each input source's holds and pushes are kept apart; every change of
// the merged state becomes exactly one command line on the output. A call writes its lines first,
// with the state already showing them, and notifies after: whatever listens (the views above all)
// runs once the console has been told. Unlocked: it belongs to one thread, the input path's.
class PadState final : public QObject, public PadInput
{
    Q_OBJECT
    Q_PROPERTY(tovrin::PadButtonSet pressed READ pressed NOTIFY pressedChanged)
    Q_PROPERTY(tovrin::PadSticks sticks READ sticks NOTIFY sticksChanged)

public:
    // The output outlives this object; its onReady is taken over to resync each new connection.
    explicit PadState(PadOutput &output, QObject *parent = nullptr);

    void press(PadButton button, const InputSource &source) override;
    void release(PadButton button, const InputSource &source) override;
    void setStick(StickSide side, StickPoint point, const InputSource &source) override;
    // Several sources' pushes on one side at once: at most one line for all of them.
    void setSticks(StickSide side, std::span<const std::pair<InputSource, StickPoint>> pushes);
    // Also ends the source's turbo series.
    void releaseAll(const InputSource &source) override;
    // Through the turbo set with setTurbo(); plain presses and releases without one.
    void pressTurbo(PadButton button, const InputSource &source, int rate) override;
    void releaseTurbo(PadButton button, const InputSource &source) override;
    // Passed on as macroTriggered.
    void triggerMacro(int id, bool down) override;
    // What runs turbo series; it outlives the pad's use of it.
    void setTurbo(PadTurbo *turbo) { m_turbo = turbo; }
    // Hard reset: every hold and push of every source is dropped and the console told so.
    void releaseEverything();
    // No source is heard from now on, so nothing can follow a last release and detach; for
    // quitting. releaseEverything() still works.
    void closeInput() { m_inputClosed = true; }
    bool inputClosed() const { return m_inputClosed; }

    PadButtonSet pressed() const { return m_pressed; }
    PadSticks sticks() const { return m_sticks; }
    StickPoint stick(StickSide side) const { return side == StickSide::left ? m_sticks.left : m_sticks.right; }

    // One axis of a stick line: -1 maps to -32768, 1 to 32767, halves round away from zero.
    static int axis(double value);
    // "setStick LEFT 0 32767"
    static QByteArray stickCommand(StickSide side, StickPoint point);
    // "press A" or "release A", built on the stack: one is made for every key event.
    using ButtonCommand = QVarLengthArray<char, 32>;
    static ButtonCommand buttonCommand(bool press, PadButton button);

Q_SIGNALS:
    void pressedChanged();
    void sticksChanged();
    // releaseEverything() ran: sources drop what they were about to push too (a stick move held
    // back by pacing), or it would come back after the reset.
    void everythingReleased();
    void macroTriggered(int id, bool down);

private:
    void resync();
    // Each writes the line of a change of the merged state and returns whether there was one;
    // the caller notifies.
    bool addHold(PadButton button, const InputSource &source);
    bool dropHold(PadButton button, const InputSource &source);
    bool recompute(StickSide side);
    void setPush(StickSide side, StickPoint point, const InputSource &source);
    void sendButtonLine(bool press, PadButton button);

    // Few sources exist at once (the keyboard and a handful of phones), so small inline arrays
    // beat hashing and allocate nothing on the key path.
    using Holders = QVarLengthArray<InputSource, 4>;
    using Pushes = QVarLengthArray<std::pair<InputSource, StickPoint>, 4>;

    PadButtonSet m_pressed;
    PadSticks m_sticks;
    std::array<Holders, allPadButtons.size()> m_holders;
    std::array<Pushes, allStickSides.size()> m_stickInputs;
    PadOutput &m_output;
    PadTurbo *m_turbo = nullptr;
    bool m_inputClosed = false;
};

} // namespace tovrin
