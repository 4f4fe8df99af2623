#pragma once

#include "UnixSignals.h"

#include <QObject>

#include <functional>

namespace tovrin {

class KeyboardCapture;

// What the process signals mean to Tovrin. SIGINT, SIGTERM and SIGHUP (the terminal or the session
// went away) ask for the quit sequence. SIGTSTP (Ctrl+Z in the launching terminal) first lets go
// of every keyboard, then stops the process; when it continues (SIGCONT) the keyboards are taken
// again. A stopped process that still held them would leave the whole desktop without a keyboard.
// SIGSTOP cannot be caught: a debugger's stop keeps the grabs.
class ProcessSignals : public QObject
{
    Q_OBJECT

public:
    // Stops the process and returns once it continues.
    using Stopper = std::function<void()>;

    // capture outlives this object. stopper empty: the process really stops (SIGTSTP's default).
    explicit ProcessSignals(KeyboardCapture &capture, Stopper stopper = {}, QObject *parent = nullptr);

Q_SIGNALS:
    void quitRequested();

private:
    void onSignal(int signal);

    KeyboardCapture &m_capture;
    Stopper m_stopper;
    UnixSignals m_signals;
};

} // namespace tovrin
