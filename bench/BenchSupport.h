#pragma once

// Pieces the console and phone benchmarks share.

#include "SimulatedConsole.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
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

// When the console handled each line that starts with a prefix, stamped on the console's own
// thread as it handles it; only while counting is on.
class LineStamps
{
public:
    using Clock = std::chrono::steady_clock;

    LineStamps(sim::SimulatedConsole *console, QByteArray prefix, int capacity)
        : m_prefix(std::move(prefix)), m_handled(std::size_t(capacity) + 64)
    {
        QObject::connect(
            console, &sim::SimulatedConsole::lineReceived, console,
            [this](int, qint64, const QByteArray &line) {
                if (!counting.load() || !line.startsWith(m_prefix))
                    return;
                const int index = m_seen.load();
                if (std::size_t(index) >= m_handled.size())
                    return;
                m_handled[std::size_t(index)] = Clock::now();
                m_seen.fetch_add(1);
            },
            Qt::DirectConnection);
    }

    int seen() const { return m_seen.load(); }
    Clock::time_point handled(int index) const { return m_handled[std::size_t(index)]; }

    std::atomic<bool> counting {false};

private:
    const QByteArray m_prefix;
    std::vector<Clock::time_point> m_handled;
    std::atomic<int> m_seen {0};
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
