#pragma once

#include "model/PadButton.h"
#include "model/StickPoint.h"
#include "model/StickSide.h"

#include <QString>
#include <QStringList>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace tovrin::gamepad {

// One thing a controller did, already in the console's terms.
struct GamepadEvent
{
    enum class Type : quint8 { added, removed, button, stick, unreadable };

    Type type = Type::added;
    // The controller's instance id.
    qint32 id = 0;
    // added: the controller's name.
    QString name;
    PadButton button = PadButton::a;
    bool down = false;
    StickSide side = StickSide::left;
    StickPoint point;
    // unreadable: every controller seen that cannot be opened, by name.
    QStringList unreadable;

    static GamepadEvent attached(qint32 id, const QString &name)
    {
        GamepadEvent event;
        event.id = id;
        event.name = name;
        return event;
    }
    static GamepadEvent detached(qint32 id)
    {
        GamepadEvent event;
        event.type = Type::removed;
        event.id = id;
        return event;
    }
    static GamepadEvent pressed(qint32 id, PadButton button, bool down)
    {
        GamepadEvent event;
        event.type = Type::button;
        event.id = id;
        event.button = button;
        event.down = down;
        return event;
    }
    static GamepadEvent moved(qint32 id, StickSide side, StickPoint point)
    {
        GamepadEvent event;
        event.type = Type::stick;
        event.id = id;
        event.side = side;
        event.point = point;
        return event;
    }
    static GamepadEvent cannotOpen(const QStringList &names)
    {
        GamepadEvent event;
        event.type = Type::unreadable;
        event.unreadable = names;
        return event;
    }
};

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
// thread of its own ("tovrin.gamepad"): SDL, which has no video subsystem here, never blocks on
// input, so the thread sleeps in poll() on the controllers' device nodes and reads SDL when one
// has input, plus a few times a second for hotplug. Only one reader runs SDL per process; a
// second one reads nothing.
class GamepadReader
{
public:
    using Options = GamepadReaderOptions;
    // Called on the reader's thread with each batch of events, in the order they happened.
    using Sink = std::function<void(std::vector<GamepadEvent> &&)>;

    GamepadReader(Sink sink, Options options = {});
    ~GamepadReader();
    GamepadReader(const GamepadReader &) = delete;
    GamepadReader &operator=(const GamepadReader &) = delete;

    // Starts the thread; false if SDL runs elsewhere in this process.
    bool start();
    // Runs work on the reader's thread (where every SDL call must be made), then reads the
    // controllers; returns when both are done. Without a running reader, nothing runs.
    void call(const std::function<void()> &work);

private:
    struct Pad;
    void run();
    bool initSdl();
    void loop();
    void pump();
    void handle(const void *event);
    void flushSticks();
    void rescanUnreadable();
    void post(GamepadEvent event) { m_batch.push_back(std::move(event)); }
    Pad *find(qint32 id);
    int timeoutMs() const;

    Sink m_sink;
    const Options m_options;
    std::thread m_thread;
    std::atomic<bool> m_stop {false};
    bool m_claimed = false;
    int m_wakeFd = -1;
    std::mutex m_mutex;
    std::deque<std::function<void()>> m_work;

    // Reader thread only from here on.
    std::vector<Pad> m_pads;
    std::vector<GamepadEvent> m_batch;
    int m_inotifyFd = -1;
    QStringList m_unreadableNodes;
    // Controllers SDL lists but failed to open, by instance id.
    std::vector<std::pair<qint32, QString>> m_unopened;
    QStringList m_unreadablePosted;
};

} // namespace tovrin::gamepad
