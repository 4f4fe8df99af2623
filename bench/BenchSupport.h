#pragma once

// Pieces the console and phone benchmarks share.

#include "SimulatedConsole.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <functional>
#include <vector>

namespace tovrin::bench {

// The simulated console on a thread of its own, so that its reads never wait for the side under
// measurement. Pacing off.
class ConsoleThread
{
public:
    ConsoleThread()
    {
        m_thread.setObjectName(QStringLiteral("sim"));
        m_thread.start();
        console = new sim::SimulatedConsole;
        console->moveToThread(&m_thread);
        QMetaObject::invokeMethod(
            console,
            [this] {
                console->setPaceMs(0);
                console->listen();
            },
            Qt::BlockingQueuedConnection);
    }
    ~ConsoleThread()
    {
        QMetaObject::invokeMethod(console, [this] { delete console; }, Qt::BlockingQueuedConnection);
        m_thread.quit();
        m_thread.wait();
    }
    ConsoleThread(const ConsoleThread &) = delete;
    ConsoleThread &operator=(const ConsoleThread &) = delete;

    sim::SimulatedConsole *console = nullptr;

private:
    QThread m_thread;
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
