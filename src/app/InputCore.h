#pragma once

#include "LinkAttempt.h"
#include "console/GameWatch.h"
#include "console/ScreenWatch.h"
#include "console/SysBotBase.h"
#include "gamepad/GamepadService.h"
#include "model/CrossThread.h"
#include "model/MacroPlayer.h"
#include "model/PadState.h"
#include "model/Turbo.h"
#include "phone/DnsSdPublisher.h"
#include "phone/PhoneServer.h"

#include <QList>
#include <QObject>
#include <QSettings>
#include <QThread>

#include <functional>
#include <memory>

namespace tovrin {

// What the input path is made of, from the application's environment.
struct InputCoreOptions
{
    // The settings the application reads: the input path opens the same file for itself.
    QString settingsFile;
    QSettings::Format settingsFormat = QSettings::IniFormat;
    SysBotBaseOptions console;
    PhoneServerOptions phone;
    GamepadServiceOptions gamepads;
    GameWatch::Timing game;
    ScreenWatch::Timing screen;
    // Null: the platform's (Avahi when a daemon runs).
    std::unique_ptr<DnsSdPublisher> publisher;
    // Sources beyond the built-in ones, for tests: each made on the pad, owned by the core.
    std::vector<std::function<InputService *(PadState &pad, QObject *parent)>> moreSources;
};

// The input path: the sources that read input from outside (the phones, the game controllers),
// the pad they feed and the console session it writes to, with what a link attempt does to them.
// Made, used and destroyed on one thread, its own in the program (InputThread); the window's
// thread sees it through fronts (ConsoleFront, PadFront, PhoneFront, GamepadFront) and sends it
// calls.
struct InputCore : public QObject
{
    explicit InputCore(InputCoreOptions options);
    ~InputCore() override;

    // The same file as the application's settings: QSettings objects of one process share it.
    QSettings settings;
    SysBotBase console;
    PadState pad;
    // When the pad rests: the game and screen watches ask the console only then.
    PadRest rest;
    Turbo turbo;
    MacroPlayer macros;
    MacroRecorder recorder;
    GameWatch game;
    ScreenWatch screen;
    LinkCore link;
    PhoneServer phone;
    GamepadService gamepads;
    QList<InputService *> moreSources;
};

// Where the input path runs: a thread of its own, "tovrin.input", so that nothing the window does
// (a binding, a frame) stands between an input and its line; or the calling thread, for tests that
// drive every step.
class InputThread
{
public:
    enum class Kind : quint8 { own, caller };

    // Makes the core on its thread and waits for it.
    InputThread(Kind kind, InputCoreOptions options);
    ~InputThread();
    InputThread(const InputThread &) = delete;
    InputThread &operator=(const InputThread &) = delete;

    // Only for making fronts and for tests on the caller's thread: the core's objects are its
    // thread's.
    InputCore &core() const { return *m_core; }
    bool ownThread() const { return m_thread != nullptr; }

    // fn(core) on the core's thread, in order with everything sent there: at once on the
    // caller's thread.
    template<typename Function> void post(Function &&fn) const
    {
        onThreadOf(m_core.get(), [core = m_core.get(), fn = std::forward<Function>(fn)]() mutable { fn(*core); });
    }

    // Destroys the core on its thread and ends the thread, waiting for both; once.
    void stop();

private:
    std::unique_ptr<QThread> m_thread;
    // Lives on the thread until the core is made, for the call that makes it.
    std::unique_ptr<QObject> m_anchor;
    std::unique_ptr<InputCore> m_core;
};

} // namespace tovrin
