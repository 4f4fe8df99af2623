#pragma once

// Pieces the console and phone benchmarks share.

#include "SimulatedConsole.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace tovrin::bench {

// The simulated console on a thread of its own, so that its reads never wait for the side under
// measurement. Pacing off. stop() and start() destroy it and bring a new one up, as a console
// that restarts does.
class ConsoleThread
{
public:
    ConsoleThread()
    {
        m_thread.setObjectName(QStringLiteral("sim"));
        m_context.moveToThread(&m_thread);
        m_thread.start();
        start();
    }
    ~ConsoleThread()
    {
        stop();
        m_thread.quit();
        m_thread.wait();
    }
    ConsoleThread(const ConsoleThread &) = delete;
    ConsoleThread &operator=(const ConsoleThread &) = delete;

    // A new console listening on port (0: a free one); false if it could not listen.
    bool start(quint16 port = 0)
    {
        bool listening = false;
        run([&] {
            console = new sim::SimulatedConsole;
            console->setPaceMs(0);
            listening = console->listen(QHostAddress(QHostAddress::LocalHost), port);
        });
        return listening;
    }
    // Destroys the console and its connections.
    void stop()
    {
        run([this] {
            delete console;
            console = nullptr;
        });
    }
    // Runs work on the console's thread and waits for it.
    template<typename Work> void run(Work work)
    {
        QMetaObject::invokeMethod(&m_context, std::move(work), Qt::BlockingQueuedConnection);
    }

    sim::SimulatedConsole *console = nullptr;

private:
    QThread m_thread;
    // Lives on the thread, so work can be sent there while no console exists. Destroyed once the
    // thread has finished.
    QObject m_context;
};

// When each of a run of events happened, stamped on the thread that handles them; a waiting
// thread sleeps until the one it waits for is in, so it takes no core from the threads measured.
class Stamps
{
public:
    using Clock = std::chrono::steady_clock;

    explicit Stamps(int capacity) : m_at(std::size_t(capacity) + 64) { }

    // On the handling thread.
    void stamp()
    {
        const Clock::time_point now = Clock::now();
        const int index = m_seen.load();
        if (std::size_t(index) >= m_at.size())
            return;
        m_at[std::size_t(index)] = now;
        {
            const std::lock_guard lock(m_mutex);
            m_seen.fetch_add(1);
        }
        m_arrived.notify_one();
    }

    int seen() const { return m_seen.load(); }
    Clock::time_point at(int index) const { return m_at[std::size_t(index)]; }
    // False if fewer than count have been stamped by the deadline.
    bool waitFor(int count, Clock::time_point deadline)
    {
        std::unique_lock lock(m_mutex);
        return m_arrived.wait_until(lock, deadline, [&] { return m_seen.load() >= count; });
    }

private:
    std::vector<Clock::time_point> m_at;
    std::atomic<int> m_seen {0};
    std::mutex m_mutex;
    std::condition_variable m_arrived;
};

// When the console handled each line that starts with a prefix, stamped on the console's own
// thread as it handles it; only while counting is on.
class LineStamps : public Stamps
{
public:
    LineStamps(sim::SimulatedConsole *console, QByteArray prefix, int capacity)
        : Stamps(capacity), m_prefix(std::move(prefix))
    {
        QObject::connect(
            console, &sim::SimulatedConsole::lineReceived, console,
            [this](int, qint64, const QByteArray &line) {
                if (counting.load() && line.startsWith(m_prefix))
                    stamp();
            },
            Qt::DirectConnection);
    }

    Clock::time_point handled(int index) const { return at(index); }

    std::atomic<bool> counting {false};

private:
    const QByteArray m_prefix;
};

// The same for "setStick" lines.
class StickLineStamps : public LineStamps
{
public:
    StickLineStamps(sim::SimulatedConsole *console, int capacity) : LineStamps(console, "setStick", capacity) { }
};

// Runs the event loop, blocking between events, until done() or ms have passed.
inline bool waitUntil(const std::function<bool()> &done, int ms)
{
    if (done())
        return true;
    QEventLoop loop;
    QTimer poll;
    poll.setInterval(5);
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start();
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
    return done();
}

// The value below which a share p of the values lie (nearest rank); 0 for none.
inline double percentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::size_t(p * double(values.size() - 1))];
}

} // namespace tovrin::bench
