// Soak: the real application model for ten minutes against eight phones and the keyboard, while
// the simulated console fails every 30 s, in turn: it drops the connection, stops reading for 5 s
// (a hung main loop), and restarts (gone for 2 s, then a new one on the same port).
//   phones    eight WebSocket clients on a thread of their own, each moving a stick about 60 times
//             a second and pressing or releasing a button about 3 times a second;
//   keyboard  the fake system-wide backend on the GUI thread, about 4 mapped keys down or up a
//             second, buttons and stick directions;
//   samples   every 10 s: resident memory and heap in use, open descriptors, active Qt timers of
//             the GUI thread and of the services' object trees, objects, console lines, connections
//             the console accepted, phones, the GUI thread's CPU;
//   end       the next fault bites, every source goes to a known state 1 s into it, the console is
//             made healthy, and once the link is up and a heartbeat went through, the console's
//             controller and the pad must show exactly the merge the bench computes from what it sent.
// Exits non-zero when the final state differs or descriptors or timers grow after the first minute.
// Heap in use counts what glibc keeps in its per-thread caches (tcache) as used: it creeps up by a
// few KiB whenever a new burst fills another size class. GLIBC_TUNABLES=glibc.malloc.tcache_count=0
// turns those caches off and leaves only what the program holds.
// Usage: scripts/in-netns.sh bench_soak [--seconds N]   (600 by default)
#include "AppFixture.h"
#include "BenchSupport.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <malloc.h>
#include <sys/resource.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <unordered_set>
#include <vector>

// Qt's hooks for debugging tools (QtCore's private qhooks_p.h): a function called for every QObject
// made or destroyed. The services' member timers belong to no object tree; this finds them.
extern Q_DECL_IMPORT quintptr qtHookData[];

using namespace tovrin;
using bench::ConsoleThread;
using bench::waitUntil;
using namespace Qt::StringLiterals;

namespace {

constexpr int phoneCount = 8;
// About 60 stick moves a second per phone, and about 3 button changes.
constexpr int phoneTickMs = 16;
constexpr double buttonChancePerTick = 0.05;
// About 4 key changes a second.
constexpr int keyboardTickMs = 100;
constexpr double keyChancePerTick = 0.4;
// Buttons one source holds at most while it plays, so that releases come as often as presses.
constexpr int maxHeldWhilePlaying = 3;

constexpr int sampleEverySeconds = 10;
constexpr int faultEverySeconds = 30;
constexpr int stallMs = 5000;
constexpr int restartGapMs = 2000;
// Whatever the first minute allocates once (caches, pools, buffers) is not growth.
constexpr int warmUpSeconds = 60;
constexpr int linkDeadlineMs = 10000;

using Buttons = quint32; // bit i: sim::ControllerState::buttonNames[i]

QStringList buttonNames(Buttons buttons)
{
    QStringList names;
    for (std::size_t i = 0; i < sim::ControllerState::buttonNames.size(); ++i) {
        if (buttons & (1u << i))
            names << QString(sim::ControllerState::buttonNames[i]);
    }
    names.sort();
    return names;
}

Buttons buttonBit(QLatin1StringView name)
{
    const auto index = sim::ControllerState::buttonIndex(QByteArrayView(name.data(), name.size()));
    return index ? 1u << *index : 0;
}

// ---- What the process uses ----

long residentKiB()
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').value(0).toLong();
    }
    return -1;
}

int openDescriptors()
{
    // The listing's own descriptor is in every count alike.
    return int(QDir(u"/proc/self/fd"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size());
}

double threadCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_THREAD, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double processCpuSeconds()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Tree
{
    int objects = 0;
    int timers = 0;
};

// The services are members of the model, not its children, and the keyboard backends belong to
// the capture object by pointer: start from each of them. Every object made at run time (phone
// sockets and their timers, console connections, HTTP and handshake sockets) hangs below one.
Tree appTree(AppModel &model)
{
    const QList<QObject *> roots {&model, model.console(), model.keymap(), model.pad(), model.keyboard(), model.phone(),
        model.keyboard()->tap(), model.keyboard()->localMonitor()};
    QSet<QObject *> objects;
    for (QObject *root : roots) {
        if (!root)
            continue;
        objects.insert(root);
        for (QObject *child : root->findChildren<QObject *>())
            objects.insert(child);
    }
    Tree tree;
    tree.objects = int(objects.size());
    QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
    for (QObject *object : std::as_const(objects))
        tree.timers += int(dispatcher->registeredTimers(object).size());
    return tree;
}

// Every QObject alive in the process, on any thread.
class LiveObjects
{
public:
    static void install()
    {
        s_previousAdd = reinterpret_cast<Hook>(qtHookData[addQObject]);
        s_previousRemove = reinterpret_cast<Hook>(qtHookData[removeQObject]);
        qtHookData[addQObject] = reinterpret_cast<quintptr>(&added);
        qtHookData[removeQObject] = reinterpret_cast<quintptr>(&removed);
    }

    static int count()
    {
        const std::lock_guard lock(s_mutex);
        return int(objects().size());
    }

    // Active timers of this thread's objects, but for those of `except`. Other threads' objects
    // have none here; their pointers are compared, never followed.
    static int timersOfThisThread(const QObject *except)
    {
        QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance();
        const std::lock_guard lock(s_mutex);
        int timers = 0;
        for (QObject *object : objects()) {
            if (object != except)
                timers += int(dispatcher->registeredTimers(object).size());
        }
        return timers;
    }

private:
    // QHooks::HookIndex
    static constexpr int addQObject = 3;
    static constexpr int removeQObject = 4;
    using Hook = void (*)(QObject *);

    static std::unordered_set<QObject *> &objects()
    {
        // Never destroyed: objects go away after main returns.
        static auto *set = new std::unordered_set<QObject *>;
        return *set;
    }
    static void added(QObject *object)
    {
        {
            const std::lock_guard lock(s_mutex);
            objects().insert(object);
        }
        if (s_previousAdd)
            s_previousAdd(object);
    }
    static void removed(QObject *object)
    {
        {
            const std::lock_guard lock(s_mutex);
            objects().erase(object);
        }
        if (s_previousRemove)
            s_previousRemove(object);
    }

    static inline std::mutex s_mutex;
    static inline Hook s_previousAdd = nullptr;
    static inline Hook s_previousRemove = nullptr;
};

// Runs the event loop for ms without polling, so that the GUI thread's CPU is the application's.
void idle(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// ---- The console, its faults and what it has done ----

// Totals over every console object, restarts included; written on the console's thread.
struct ConsoleCounters
{
    std::atomic<qint64> lines {0};
    std::atomic<int> accepted {0};
    // The latest connection of the current console and the getTitleID lines it has sent.
    std::atomic<int> newestClient {0};
    std::atomic<int> titleQueries {0};
};

enum class Fault : quint8 { drop, stall, restart };

const char *faultName(Fault fault)
{
    switch (fault) {
    case Fault::drop:
        return "drop";
    case Fault::stall:
        return "stall";
    case Fault::restart:
        return "restart";
    }
    return "?";
}

// How long a fault lasts before it ends by itself.
int faultMs(Fault fault)
{
    switch (fault) {
    case Fault::drop:
        return 0;
    case Fault::stall:
        return stallMs;
    case Fault::restart:
        return restartGapMs;
    }
    return 0;
}

class FaultyConsole
{
public:
    FaultyConsole() { count(); }

    quint16 port() const { return m_port; }
    const ConsoleCounters &counters() const { return m_counters; }

    // Leaves a fault in place for a while, then ends it.
    void inject(Fault fault)
    {
        switch (fault) {
        case Fault::drop:
            // The connection goes at its next line; the next one must stay.
            m_sim.run([this] {
                sim::SimulatedConsole *console = m_sim.console;
                console->setCloseAfterLines(1);
                QObject::connect(
                    console, &sim::SimulatedConsole::clientDisconnected, console,
                    [console] { console->setCloseAfterLines(-1); }, Qt::SingleShotConnection);
            });
            break;
        case Fault::stall:
            m_sim.run([this] { m_sim.console->setReading(false); });
            QTimer::singleShot(
                stallMs, m_pending.get(), [this] { m_sim.run([this] { m_sim.console->setReading(true); }); });
            break;
        case Fault::restart:
            m_sim.stop();
            QTimer::singleShot(restartGapMs, m_pending.get(), [this] { bringBack(); });
            break;
        }
    }

    // A console that answers, reads and keeps its connections, whatever fault was under way.
    bool heal()
    {
        m_pending = std::make_unique<QObject>();
        if (!m_sim.console && !bringBack())
            return false;
        m_sim.run([this] {
            m_sim.console->setReading(true);
            m_sim.console->setCloseAfterLines(-1);
        });
        return true;
    }

    // The handled lines are counted, not kept.
    void forgetLines()
    {
        m_sim.run([this] {
            if (m_sim.console)
                m_sim.console->clearLines();
        });
    }

    std::optional<sim::ControllerState> controller()
    {
        std::optional<sim::ControllerState> state;
        m_sim.run([&] {
            if (m_sim.console)
                state = m_sim.console->controller();
        });
        return state;
    }

private:
    bool bringBack()
    {
        // The old listener's port may take a moment to come free.
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (m_sim.console)
                m_sim.stop();
            if (m_sim.start(m_port)) {
                count();
                return true;
            }
            idle(100);
        }
        std::fprintf(stderr, "the console could not listen on port %u again\n", m_port);
        return false;
    }

    void count()
    {
        m_sim.run([this] {
            sim::SimulatedConsole *console = m_sim.console;
            m_port = console->port();
            m_counters.newestClient = 0;
            m_counters.titleQueries = 0;
            // The console keeps every line it handled; the bench only counts them. Dropped every
            // second, the list stays small: ten seconds of it would pass glibc's mmap threshold,
            // and the threshold's rise at its first free would show up as heap growth.
            auto *forget = new QTimer(console);
            QObject::connect(forget, &QTimer::timeout, console, [console] { console->clearLines(); });
            forget->start(1000);
            QObject::connect(
                console, &sim::SimulatedConsole::clientConnected, console,
                [this](int client) {
                    m_counters.accepted.fetch_add(1);
                    m_counters.titleQueries = 0;
                    m_counters.newestClient = client;
                },
                Qt::DirectConnection);
            QObject::connect(
                console, &sim::SimulatedConsole::lineReceived, console,
                [this](int client, qint64, const QByteArray &line) {
                    m_counters.lines.fetch_add(1);
                    if (client == m_counters.newestClient.load() && line.startsWith("getTitleID"))
                        m_counters.titleQueries.fetch_add(1);
                },
                Qt::DirectConnection);
        });
    }

    ConsoleThread m_sim;
    quint16 m_port = 0;
    ConsoleCounters m_counters;
    // Parent of the timers that end faults; replaced to cancel them.
    std::unique_ptr<QObject> m_pending = std::make_unique<QObject>();
};

// ---- Phones ----

// What one source holds at the end.
struct Hold
{
    Buttons buttons = 0;
    StickPoint left;
    StickPoint right;
};

QByteArray number(double value, int precision)
{
    return precision > 0 ? QByteArray::number(value, 'f', precision) : QByteArray::number(value, 'g', 17);
}

QByteArray stickMessage(StickSide side, StickPoint point, int precision)
{
    return R"({"t":"s","side":")" + QByteArray(rawValue(side).data()) + R"(","x":)" + number(point.x, precision)
        + R"(,"y":)" + number(point.y, precision) + '}';
}

QByteArray buttonMessage(bool down, std::size_t index)
{
    return R"({"t":")" + QByteArray(down ? "d" : "u") + R"(","b":")"
        + QByteArray(sim::ControllerState::buttonNames[index].data()) + R"("})";
}

// Eight phones on one event loop of their own thread. Every member function runs there.
class PhoneFleet : public QObject
{
public:
    PhoneFleet() : m_tick(new QTimer(this))
    {
        m_tick->setTimerType(Qt::PreciseTimer);
        m_tick->setInterval(phoneTickMs);
        connect(m_tick, &QTimer::timeout, this, [this] { tick(); });
    }

    void open(quint16 port)
    {
        for (int k = 0; k < phoneCount; ++k) {
            auto *socket = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
            connect(socket, &QWebSocket::connected, this, [this] { connected.fetch_add(1); });
            connect(socket, &QWebSocket::disconnected, this, [this] { lost.fetch_add(1); });
            m_phones.push_back({socket});
            socket->open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(port)));
        }
    }
    void play() { m_tick->start(); }

    // Stops playing and leaves each phone holding exactly `finals`; what was sent is what counts.
    void finish(const std::array<Hold, phoneCount> &finals)
    {
        m_tick->stop();
        for (std::size_t k = 0; k < m_phones.size(); ++k) {
            Phone &phone = m_phones[k];
            for (std::size_t i = 0; i < sim::ControllerState::buttonNames.size(); ++i) {
                const Buttons bit = 1u << i;
                if ((phone.held & bit) && !(finals[k].buttons & bit))
                    send(phone, buttonMessage(false, i));
                if (!(phone.held & bit) && (finals[k].buttons & bit))
                    send(phone, buttonMessage(true, i));
            }
            phone.held = finals[k].buttons;
            // Full precision: the final pushes are binary fractions, exact on both sides.
            send(phone, stickMessage(StickSide::left, finals[k].left, 0));
            send(phone, stickMessage(StickSide::right, finals[k].right, 0));
            phone.socket->flush();
        }
        finished = true;
    }

    void close()
    {
        for (Phone &phone : m_phones) {
            phone.socket->disconnect(this);
            phone.socket->close();
            phone.socket->flush();
        }
        qDeleteAll(findChildren<QWebSocket *>());
        m_phones.clear();
    }

    std::atomic<int> connected {0};
    // Phones that went away while the bench still counted on them.
    std::atomic<int> lost {0};
    std::atomic<qint64> messages {0};
    std::atomic<bool> finished {false};

private:
    struct Phone
    {
        QWebSocket *socket = nullptr;
        Buttons held = 0;
        int step = 0;
    };

    void send(Phone &phone, const QByteArray &message)
    {
        phone.socket->sendTextMessage(QString::fromLatin1(message));
        messages.fetch_add(1);
    }

    void tick()
    {
        std::uniform_real_distribution<double> chance(0, 1);
        std::uniform_int_distribution<std::size_t> anyButton(0, sim::ControllerState::buttonNames.size() - 1);
        for (std::size_t k = 0; k < m_phones.size(); ++k) {
            Phone &phone = m_phones[k];
            // A thumb circling at a changing distance, both sticks in turn, three decimals as
            // the page sends them.
            const int step = phone.step++;
            const double angle = 0.11 * step + double(k);
            const double radius = 0.35 + 0.3 * std::sin(0.013 * step + double(k));
            const StickPoint point {radius * std::cos(angle), radius * std::sin(angle)};
            send(phone, stickMessage(step % 2 ? StickSide::right : StickSide::left, point, 3));

            if (chance(m_random) >= buttonChancePerTick)
                continue;
            std::size_t index = anyButton(m_random);
            bool down = !(phone.held & (1u << index));
            if (down && std::popcount(phone.held) >= maxHeldWhilePlaying) {
                index = std::size_t(std::countr_zero(phone.held));
                down = false;
            }
            phone.held ^= 1u << index;
            send(phone, buttonMessage(down, index));
        }
    }

    QTimer *m_tick;
    std::vector<Phone> m_phones;
    std::mt19937 m_random {20261216};
};

// The fleet on its thread, closed and gone however the run ends.
struct PhoneThread
{
    PhoneThread()
    {
        thread.setObjectName(u"phones"_s);
        fleet->moveToThread(&thread);
        thread.start();
    }
    ~PhoneThread()
    {
        QMetaObject::invokeMethod(
            fleet, [this] { fleet->close(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
        delete fleet;
    }
    PhoneThread(const PhoneThread &) = delete;
    PhoneThread &operator=(const PhoneThread &) = delete;

    QThread thread;
    PhoneFleet *fleet = new PhoneFleet;
};

// ---- Keyboard ----

struct Key
{
    quint16 code;
    // A button, or a push of the left stick.
    const char *button;
    int dx;
    int dy;
};

// Mapped in the classic preset.
constexpr std::array<Key, 10> keys {{
    {40, "A", 0, 0},
    {38, "B", 0, 0},
    {34, "X", 0, 0},
    {32, "Y", 0, 0},
    {12, "L", 0, 0},
    {14, "R", 0, 0},
    {13, nullptr, 0, 1},
    {0, nullptr, -1, 0},
    {1, nullptr, 0, -1},
    {2, nullptr, 1, 0},
}};

using KeySet = quint32; // bit i: keys[i]

// What the held keys mean: their buttons, and the left stick at full length in the direction of
// the held direction keys.
Hold keyboardHold(KeySet held)
{
    Hold hold;
    int dx = 0;
    int dy = 0;
    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!(held & (1u << i)))
            continue;
        if (keys[i].button)
            hold.buttons |= buttonBit(QLatin1StringView(keys[i].button));
        dx += keys[i].dx;
        dy += keys[i].dy;
    }
    if (dx || dy) {
        const double length = std::sqrt(double(dx * dx + dy * dy));
        hold.left = {dx / length, dy / length};
    }
    return hold;
}

class KeyboardPlayer
{
public:
    explicit KeyboardPlayer(FakeCaptureBackends &backends) : m_backends(backends)
    {
        m_tick.setInterval(keyboardTickMs);
        QObject::connect(&m_tick, &QTimer::timeout, [this] { tick(); });
    }

    void play() { m_tick.start(); }

    void finish(KeySet finals)
    {
        m_tick.stop();
        for (std::size_t i = 0; i < keys.size(); ++i) {
            const KeySet bit = 1u << i;
            if ((m_held & bit) != (finals & bit))
                key(i, finals & bit);
        }
    }

    KeySet held() const { return m_held; }
    const QObject *timer() const { return &m_tick; }
    int events() const { return m_events; }
    // Key events that found no system-wide backend to go through.
    int missed() const { return m_missed; }

private:
    void key(std::size_t index, bool down)
    {
        FakeCaptureBackend *tap = m_backends.systemWide;
        if (!tap || !tap->started()) {
            ++m_missed;
            return;
        }
        tap->key(keys[index].code, down ? KeyEvent::Kind::down : KeyEvent::Kind::up);
        m_held ^= 1u << index;
        ++m_events;
    }

    void tick()
    {
        if (std::uniform_real_distribution<double>(0, 1)(m_random) >= keyChancePerTick)
            return;
        std::size_t index = std::uniform_int_distribution<std::size_t>(0, keys.size() - 1)(m_random);
        bool down = !(m_held & (1u << index));
        if (down && std::popcount(m_held) >= maxHeldWhilePlaying) {
            index = std::size_t(std::countr_zero(m_held));
            down = false;
        }
        key(index, down);
    }

    FakeCaptureBackends &m_backends;
    QTimer m_tick;
    KeySet m_held = 0;
    int m_events = 0;
    int m_missed = 0;
    std::mt19937 m_random {1216};
};

// ---- The merge, computed from what was sent ----

struct Expected
{
    Buttons buttons = 0;
    StickPoint left;
    StickPoint right;
};

StickPoint merged(const std::vector<StickPoint> &pushes)
{
    StickPoint sum;
    for (StickPoint push : pushes) {
        sum.x += push.x;
        sum.y += push.y;
    }
    const double length = std::hypot(sum.x, sum.y);
    if (length > 1)
        return {sum.x / length, sum.y / length};
    return sum;
}

Expected merge(const std::array<Hold, phoneCount> &phones, const Hold &keyboard)
{
    Expected expected;
    std::vector<StickPoint> left;
    std::vector<StickPoint> right;
    for (const Hold &hold : phones) {
        expected.buttons |= hold.buttons;
        left.push_back(hold.left);
        right.push_back(hold.right);
    }
    expected.buttons |= keyboard.buttons;
    left.push_back(keyboard.left);
    right.push_back(keyboard.right);
    expected.left = merged(left);
    expected.right = merged(right);
    return expected;
}

// The line's number for one axis: -1 is -32768, 1 is 32767, halves away from zero.
int lineAxis(double value)
{
    value = std::clamp(value, -1.0, 1.0);
    return int(std::lround(value * (value < 0 ? 32768 : 32767)));
}

// The console takes -32767 for -32768.
int consoleAxis(double value)
{
    return std::max(lineAxis(value), -32767);
}

// ---- Samples and their summary ----

struct Sample
{
    int second = 0;
    long residentKiB = 0;
    // Bytes handed out by malloc and not freed: what RSS hides behind the allocator's pools.
    long heapKiB = 0;
    int descriptors = 0;
    // Every active timer of the GUI thread but the bench's own, and those of the services' trees.
    int timers = 0;
    int treeTimers = 0;
    // Objects in the services' trees, and in the whole process.
    int objects = 0;
    int liveObjects = 0;
    qint64 lines = 0;
    int accepted = 0;
    int phones = 0;
    const char *link = "";
    double guiCpuShare = 0;
    // Short enough to stay inside the string: the bench's own samples take no heap as they come.
    std::string fault;
};

struct Level
{
    // At least two samples after the first minute.
    bool measured = false;
    double min = 0;
    double max = 0;
    double last = 0;
    double perMinute = 0;
    // The lowest value of the later half stands above that of the earlier half: a floor that
    // rises, which transient connections at a sample cannot fake.
    bool grows = false;
};

template<typename Read> Level level(const std::vector<Sample> &samples, Read read)
{
    std::vector<std::pair<double, double>> points;
    for (const Sample &s : samples) {
        if (s.second >= warmUpSeconds)
            points.emplace_back(s.second / 60.0, double(read(s)));
    }
    Level result;
    if (points.size() < 2)
        return result;
    result.measured = true;
    result.min = result.max = points.front().second;
    double meanT = 0;
    double meanV = 0;
    for (const auto &[t, v] : points) {
        result.min = std::min(result.min, v);
        result.max = std::max(result.max, v);
        meanT += t;
        meanV += v;
    }
    result.last = points.back().second;
    meanT /= double(points.size());
    meanV /= double(points.size());
    double covariance = 0;
    double variance = 0;
    for (const auto &[t, v] : points) {
        covariance += (t - meanT) * (v - meanV);
        variance += (t - meanT) * (t - meanT);
    }
    result.perMinute = variance > 0 ? covariance / variance : 0;
    const auto half = points.begin() + std::ptrdiff_t(points.size() / 2);
    const auto lowest = [](auto from, auto to) {
        return std::min_element(from, to, [](const auto &a, const auto &b) { return a.second < b.second; })->second;
    };
    result.grows = lowest(half, points.end()) > lowest(points.begin(), half);
    return result;
}

const char *linkWord(const ConsoleStatus &status)
{
    switch (status.kind()) {
    case ConsoleStatus::Kind::connected:
        return "up";
    case ConsoleStatus::Kind::connecting:
        return "conn";
    case ConsoleStatus::Kind::unreachable:
        return "down";
    case ConsoleStatus::Kind::idle:
        return "idle";
    }
    return "?";
}

// ---- The run ----

// The sources' final state: overlapping holds, a left stick past the rim once the keyboard adds
// its push, a right stick exactly at -1 (the console's -32767).
std::array<Hold, phoneCount> phoneFinals()
{
    const auto bits = [](std::initializer_list<const char *> names) {
        Buttons buttons = 0;
        for (const char *name : names)
            buttons |= buttonBit(QLatin1StringView(name));
        return buttons;
    };
    std::array<Hold, phoneCount> finals {};
    finals[0] = {bits({"A", "ZR"}), {0.25, 0.5}, {}};
    finals[1] = {bits({"A"}), {0.5, 0.25}, {}};
    finals[2] = {bits({"DUP"}), {}, {-0.5, 0}};
    finals[4] = {bits({"L", "R"}), {}, {}};
    finals[5] = {0, {}, {-0.5, 0}};
    finals[6] = {bits({"CAPTURE"}), {}, {}};
    return finals;
}

// The keyboard ends holding A (K), Y (U) and the left stick up (W).
constexpr KeySet keyboardFinal = (1u << 0) | (1u << 3) | (1u << 6);

QStringList padButtonNames(PadButtonSet pressed)
{
    QStringList names;
    for (PadButton button : allPadButtons) {
        if (pressed.contains(button))
            names << QString(rawValue(button));
    }
    names.sort();
    return names;
}

int soak(int seconds)
{
    FaultyConsole console;

    QTemporaryDir dir;
    QSettings settings(dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat);
    settings.setValue(u"switchHost"_s, u"127.0.0.1"_s);
    AppEnvironment environment;
    environment.console = {console.port(), dir.path()};
    environment.discovery.port = console.port();
    environment.discovery.addresses = [] { return QStringList {u"127.0.0.1"_s}; };
    environment.phone.address = QHostAddress(QHostAddress::LocalHost);
    environment.phone.httpPort = 0;
    environment.phone.webSocketPort = 0;
    environment.phone.lanAddresses = [] { return QStringList(); };
    // Every phone of the soak comes from loopback.
    environment.phone.maxPhonesPerAddress = environment.phone.maxPhones;
    environment.opener = std::make_unique<test::InertOpener>();
    environment.publisher = std::make_unique<NullDnsSdPublisher>();
    auto ownedBackends = std::make_unique<FakeCaptureBackends>();
    FakeCaptureBackends &backends = *ownedBackends;
    backends.usable = true;
    environment.keyboardBackends = std::move(ownedBackends);
    environment.terminate = [] {};
    AppModel model(settings, std::move(environment));
    model.start();
    model.setLinked(true);
    if (!waitUntil([&] { return model.console()->version().has_value() && model.keyboard()->capturing(); }, 10000)
        || !model.keyboard()->hasTap()) {
        std::fprintf(stderr, "the application did not link to the console with keyboard capture on\n");
        return 1;
    }

    PhoneThread phones;
    PhoneFleet *fleet = phones.fleet;
    const quint16 webSocketPort = model.phone()->webSocketPort();
    QMetaObject::invokeMethod(fleet, [fleet, webSocketPort] { fleet->open(webSocketPort); });
    if (!waitUntil(
            [&] { return fleet->connected.load() == phoneCount && model.phone()->phones() == phoneCount; }, 10000)) {
        std::fprintf(stderr, "only %d of %d phones connected\n", model.phone()->phones(), phoneCount);
        return 1;
    }

    KeyboardPlayer keyboard(backends);
    std::vector<Sample> samples;
    samples.reserve(std::size_t(seconds / sampleEverySeconds + 1));
    QElapsedTimer clock;
    clock.start();
    const double cpuStart = threadCpuSeconds();
    const double processCpuStart = processCpuSeconds();
    double cpuBefore = cpuStart;
    qint64 msBefore = 0;
    std::string lastFault = "-";
    int faults = 0; // injected so far; they come in turn
    QMetaObject::invokeMethod(fleet, [fleet] { fleet->play(); });
    keyboard.play();

    std::printf("soak: %d s, %d phones, keyboard, console on 127.0.0.1:%u failing every %d s "
                "(drop, stall %d s, restart after %d s)\n\n",
        seconds, phoneCount, console.port(), faultEverySeconds, stallMs / 1000, restartGapMs / 1000);
    std::printf("%5s %8s %8s %4s %6s %4s %7s %7s %9s %8s %6s %4s %7s  %s\n", "t s", "RSS KiB", "heap KiB", "fds",
        "timers", "tree", "objects", "QObject", "lines", "accepted", "phones", "link", "GUI cpu", "last fault");
    for (int second = 0; second <= seconds; second += sampleEverySeconds) {
        idle(int(std::max<qint64>(0, second * 1000LL - clock.elapsed())));
        const qint64 ms = clock.elapsed();
        const double cpu = threadCpuSeconds();
        // Before the heap is read: the console's list of lines is the bench's, not the application's.
        console.forgetLines();
        const Tree tree = appTree(model);
        Sample sample;
        sample.second = second;
        sample.residentKiB = residentKiB();
        sample.heapKiB = long(mallinfo2().uordblks / 1024);
        sample.descriptors = openDescriptors();
        sample.timers = LiveObjects::timersOfThisThread(keyboard.timer());
        sample.treeTimers = tree.timers;
        sample.objects = tree.objects;
        sample.liveObjects = LiveObjects::count();
        sample.lines = console.counters().lines.load();
        sample.accepted = console.counters().accepted.load();
        sample.phones = model.phone()->phones();
        sample.link = linkWord(model.console()->status());
        sample.guiCpuShare = ms > msBefore ? (cpu - cpuBefore) * 1000 / double(ms - msBefore) : 0;
        sample.fault = lastFault;
        samples.push_back(sample);
        cpuBefore = cpu;
        msBefore = ms;
        std::printf("%5d %8ld %8ld %4d %6d %4d %7d %7d %9lld %8d %6d %4s %6.1f%%  %s\n", sample.second,
            sample.residentKiB, sample.heapKiB, sample.descriptors, sample.timers, sample.treeTimers, sample.objects,
            sample.liveObjects, static_cast<long long>(sample.lines), sample.accepted, sample.phones, sample.link,
            sample.guiCpuShare * 100, sample.fault.c_str());
        std::fflush(stdout);

        // Right after a sample, so that every fault has had 10 s to pass before the next one.
        if (second > 0 && second % faultEverySeconds == 0 && second < seconds) {
            const auto fault = Fault(faults++ % 3);
            console.inject(fault);
            lastFault = std::string(faultName(fault)) + " at " + std::to_string(second);
        }
    }
    const double wallSeconds = double(clock.elapsed()) / 1000;
    const double guiCpu = threadCpuSeconds() - cpuStart;
    const double processCpu = processCpuSeconds() - processCpuStart;

    // The end: the next fault in turn, every source going to its final state 1 s into it, and the
    // console made healthy when the fault would have ended anyway. Whatever was lost or left
    // waiting meanwhile, the link must bring the console to the sources' state.
    const Fault lastStraw = Fault(faults++ % 3);
    console.inject(lastStraw);
    idle(1000);
    const std::array<Hold, phoneCount> finals = phoneFinals();
    QMetaObject::invokeMethod(fleet, [fleet, finals] { fleet->finish(finals); });
    keyboard.finish(keyboardFinal);
    const bool phonesDone = waitUntil([&] { return fleet->finished.load(); }, 5000);
    idle(std::max(0, faultMs(lastStraw) - 1000));
    if (!console.heal())
        return 1;

    // Connected, then a heartbeat on that same connection.
    QElapsedTimer linkClock;
    linkClock.start();
    bool linked = false;
    while (!linked && linkClock.elapsed() < linkDeadlineMs) {
        const auto left = [&] { return int(std::max<qint64>(0, linkDeadlineMs - linkClock.elapsed())); };
        if (!waitUntil([&] { return model.console()->status() == ConsoleStatus::connected(); }, left()))
            break;
        const int client = console.counters().newestClient.load();
        const int queries = console.counters().titleQueries.load();
        waitUntil(
            [&] {
                return console.counters().newestClient.load() != client
                    || console.counters().titleQueries.load() > queries;
            },
            left());
        linked = console.counters().newestClient.load() == client && console.counters().titleQueries.load() > queries
            && model.console()->status() == ConsoleStatus::connected();
    }
    const qint64 linkMs = linkClock.elapsed();
    // Whatever the answer sets off (a resync) reaches the console: no new line for half a second.
    qint64 quietFrom = console.counters().lines.load();
    QElapsedTimer quiet;
    quiet.start();
    waitUntil(
        [&] {
            const qint64 now = console.counters().lines.load();
            if (now != quietFrom) {
                quietFrom = now;
                quiet.restart();
            }
            return quiet.elapsed() >= 500;
        },
        3000);

    const Expected expected = merge(finals, keyboardHold(keyboard.held()));
    const std::optional<sim::ControllerState> got = console.controller();
    QStringList differences;
    const QStringList expectedButtons = buttonNames(expected.buttons);
    const auto compareInt = [&](const char *what, int want, int have) {
        if (want != have)
            differences << u"%1: expected %2, got %3"_s.arg(QLatin1StringView(what)).arg(want).arg(have);
    };
    if (!got) {
        differences << u"no console"_s;
    } else {
        if (got->heldButtons() != expectedButtons)
            differences << u"console buttons: expected %1, got %2"_s.arg(
                expectedButtons.join(u','), got->heldButtons().join(u','));
        compareInt("console left x", consoleAxis(expected.left.x), got->leftX);
        compareInt("console left y", consoleAxis(expected.left.y), got->leftY);
        compareInt("console right x", consoleAxis(expected.right.x), got->rightX);
        compareInt("console right y", consoleAxis(expected.right.y), got->rightY);
    }
    const QStringList padButtons = padButtonNames(model.pad()->pressed());
    if (padButtons != expectedButtons)
        differences << u"pad buttons: expected %1, got %2"_s.arg(expectedButtons.join(u','), padButtons.join(u','));
    const PadSticks sticks = model.pad()->sticks();
    const auto compareStick = [&](const char *what, StickPoint want, StickPoint have) {
        if (!(want == have))
            differences << u"pad %1: expected (%2, %3), got (%4, %5)"_s.arg(QLatin1StringView(what))
                               .arg(want.x, 0, 'g', 17)
                               .arg(want.y, 0, 'g', 17)
                               .arg(have.x, 0, 'g', 17)
                               .arg(have.y, 0, 'g', 17);
    };
    compareStick("left", expected.left, sticks.left);
    compareStick("right", expected.right, sticks.right);
    if (!phonesDone)
        differences << u"the phones did not send their final state"_s;
    if (fleet->lost.load() > 0)
        differences << u"%1 phone connections were lost"_s.arg(fleet->lost.load());
    if (keyboard.missed() > 0)
        differences << u"%1 key events found no system-wide backend"_s.arg(keyboard.missed());

    const qint64 phoneMessages = fleet->messages.load();

    // The verdict.
    const Level resident = level(samples, [](const Sample &s) { return s.residentKiB; });
    const Level heap = level(samples, [](const Sample &s) { return s.heapKiB; });
    const Level descriptors = level(samples, [](const Sample &s) { return s.descriptors; });
    const Level timers = level(samples, [](const Sample &s) { return s.timers; });
    const Level treeTimers = level(samples, [](const Sample &s) { return s.treeTimers; });
    const Level objects = level(samples, [](const Sample &s) { return s.objects; });
    const Level liveObjects = level(samples, [](const Sample &s) { return s.liveObjects; });
    const auto firstMinute = [&](auto read) {
        double value = 0;
        for (const Sample &s : samples) {
            if (s.second <= warmUpSeconds)
                value = double(read(s));
        }
        return value;
    };
    std::printf("\nafter the first minute (min / max / last, growth per minute by least squares; "
                "at %d s in brackets):\n",
        warmUpSeconds);
    const auto printLevel = [&](const char *what, const Level &l, double atWarmUp, const char *unit) {
        if (!l.measured)
            return void(std::printf("  %-16s too few samples after the first minute\n", what));
        std::printf("  %-16s %.0f / %.0f / %.0f %s, %+.2f %s/min (%.0f)%s\n", what, l.min, l.max, l.last, unit,
            l.perMinute, unit, atWarmUp, l.grows ? "  RISING FLOOR" : "");
    };
    printLevel("resident memory", resident, firstMinute([](const Sample &s) { return s.residentKiB; }), "KiB");
    printLevel("heap in use", heap, firstMinute([](const Sample &s) { return s.heapKiB; }), "KiB");
    printLevel("descriptors", descriptors, firstMinute([](const Sample &s) { return s.descriptors; }), "");
    printLevel("GUI timers", timers, firstMinute([](const Sample &s) { return s.timers; }), "");
    printLevel("tree timers", treeTimers, firstMinute([](const Sample &s) { return s.treeTimers; }), "");
    printLevel("tree objects", objects, firstMinute([](const Sample &s) { return s.objects; }), "");
    printLevel("all QObjects", liveObjects, firstMinute([](const Sample &s) { return s.liveObjects; }), "");
    std::printf("totals: %lld console lines, %d connections accepted, %d faults, %lld phone messages, %d key "
                "events\n",
        static_cast<long long>(console.counters().lines.load()), console.counters().accepted.load(), faults,
        static_cast<long long>(phoneMessages), keyboard.events());
    std::printf("CPU over %.1f s: GUI thread (the application) %.1f %% of a core; whole process with phones and "
                "console %.1f %%\n",
        wallSeconds, guiCpu * 100 / wallSeconds, processCpu * 100 / wallSeconds);
    std::printf("end: a %s, the sources' final state sent 1 s into it, the console healed as it ended; link %s "
                "in %lld ms\n",
        faultName(lastStraw), linked ? "up with a heartbeat" : "NOT up", static_cast<long long>(linkMs));
    std::printf("final state: expected buttons %s, left (%d, %d), right (%d, %d) on the console\n",
        qUtf8Printable(expectedButtons.join(u',')), consoleAxis(expected.left.x), consoleAxis(expected.left.y),
        consoleAxis(expected.right.x), consoleAxis(expected.right.y));
    if (got)
        std::printf("             console %s\n", qUtf8Printable(got->describe()));
    if (!linked)
        differences << u"the link was not up with a heartbeat within %1 ms"_s.arg(linkDeadlineMs);
    for (const QString &difference : std::as_const(differences))
        std::printf("  DIFFERS %s\n", qUtf8Printable(difference));
    const bool finalOk = differences.isEmpty();
    const bool steady = !descriptors.grows && !timers.grows && !treeTimers.grows;
    std::printf("verdict: final state %s; descriptors and timers %s\n", finalOk ? "PASS" : "FAIL",
        !descriptors.measured ? "not measured (run too short)"
            : steady          ? "level"
                              : "GROW");
    return finalOk && steady ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    LiveObjects::install();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    int seconds = 600;
    const qsizetype at = args.indexOf(u"--seconds"_s);
    if (at >= 0) {
        bool ok = false;
        seconds = args.value(at + 1).toInt(&ok);
        if (!ok || seconds < sampleEverySeconds) {
            std::fprintf(stderr, "usage: bench_soak [--seconds N]  (N >= %d)\n", sampleEverySeconds);
            return 2;
        }
    }
    return soak(seconds);
}
