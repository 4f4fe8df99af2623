#pragma once

#include "GamepadSource.h"
#include "GamepadTranslator.h"
#include "StickCoalescer.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>
#include <vector>

namespace tovrin {

struct GamepadReaderOptions
{
    // How often SDL looks for controllers coming and going; also the longest sleep with
    // controllers attached, whose input wakes the thread through their device nodes.
    std::chrono::milliseconds hotplugPoll {250};
    // Controllers whose device node cannot be watched are read this often.
    std::chrono::milliseconds unwatchedPoll {1};
    // Where controllers the user may not open are looked for.
    QString sysInput = QStringLiteral("/sys/class/input");
    QString devInput = QStringLiteral("/dev/input");
};

// Reads every game controller attached to the computer through SDL's game controller API, on a
// thread of its own ("tovrin.gamepad"), and hands what GamepadTranslator makes of SDL's events to
// the sink. SDL, which has no video subsystem here, never blocks on input, so the thread sleeps in
// poll() on the controllers' device nodes and reads SDL when one has input, when an SDL event is
// queued from another thread (SDL's virtual controllers), and a few times a second for hotplug.
// Only one reader runs SDL per process; a second one reads nothing.
class GamepadReader final : public GamepadSource
{
public:
    using Options = GamepadReaderOptions;

    // Stick moves read within stickWindow of the last one handed over wait for its end
    // (StickCoalescer).
    explicit GamepadReader(Options options = {}, std::chrono::nanoseconds stickWindow = {});
    ~GamepadReader() override;
    GamepadReader(const GamepadReader &) = delete;
    GamepadReader &operator=(const GamepadReader &) = delete;

    // Starts the thread; false if SDL runs elsewhere in this process.
    bool start(Sink sink) override;

private:
    struct Controller;

    void run();
    bool initSdl();
    void loop();
    void drainWatches();
    void pump();
    void open(int deviceIndex);
    void close(qint32 id);
    void rescanUnreadable();
    // Stamps what was just read and sends what may go now.
    void hand(std::vector<GamepadEvent> &&read);
    void send(std::vector<GamepadEvent> &&events);
    std::chrono::nanoseconds timeout() const;

    const Options m_options;
    Sink m_sink;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    bool m_claimed = false;
    int m_wakeFd = -1;

    // Reader thread only from here on.
    GamepadTranslator m_translator;
    StickCoalescer m_coalescer;
    std::vector<Controller> m_controllers;
    int m_inotifyFd = -1;
    // Controllers SDL lists but failed to open, by instance id.
    std::vector<std::pair<qint32, QString>> m_unopened;
};

} // namespace tovrin
