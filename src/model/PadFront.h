#pragma once

#include "PadInput.h"
#include "PadState.h"

#include <QObject>
#include <QPointer>

#include <atomic>
#include <mutex>

namespace tovrin {

// The pad as a thread other than its own sees it (the window's, the keyboard's): input is
// forwarded to the pad's thread in order, and the buttons and sticks are a copy that the pad's
// thread keeps current, numbered by a version that counts its changes. The copy says once that it
// went stale, and not again until its reader watches again: a reader that takes it at its own
// pace (once a displayed frame) is woken at most once per copy taken, however fast input comes,
// and one that has stopped watching costs nothing per input. The notices are for one reader (the
// controller drawing). On the pad's own thread every call and every notice happens at once.
class PadFront : public QObject, public PadInput
{
    Q_OBJECT

public:
    struct Copy
    {
        PadButtonSet pressed;
        PadSticks sticks;
        // How many changes the pad had made when this was taken.
        quint64 version = 0;
    };

    // Waits until the pad's thread has taken the pad's state. The pad may go first; its front
    // then forwards nothing.
    explicit PadFront(PadState &pad, QObject *parent = nullptr);
    ~PadFront() override;

    void press(PadButton button, const InputSource &source) override;
    void release(PadButton button, const InputSource &source) override;
    void setStick(StickSide side, StickPoint point, const InputSource &source) override;
    void releaseAll(const InputSource &source) override;
    void pressTurbo(PadButton button, const InputSource &source, int rate) override;
    void releaseTurbo(PadButton button, const InputSource &source) override;
    void triggerMacro(int id, bool down) override;
    void releaseEverything();

    // The pad's buttons and sticks as last published.
    Copy copy() const;
    PadButtonSet pressed() const { return copy().pressed; }
    PadSticks sticks() const { return copy().sticks; }
    // True when the pad has changed since version; otherwise asks for stale() at its next change.
    bool watchSince(quint64 version) const;

Q_SIGNALS:
    // The pad changed while watched; once, until watchSince() is called again. Watched from the
    // start.
    void stale();

private:
    template<typename Function> void forward(Function &&fn);
    // On the pad's thread, after each change.
    void publish(const PadState &pad);

    QPointer<PadState> m_pad;
    QMetaObject::Connection m_pressedConnection;
    QMetaObject::Connection m_sticksConnection;
    mutable std::mutex m_mutex;
    Copy m_copy;
    mutable std::atomic<bool> m_armed {true};
};

} // namespace tovrin
