#pragma once

// Pieces the console and phone benchmarks share.

#include "SimulatedConsole.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QTcpServer>
#include <QTcpSocket>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <mutex>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace tovrin::bench {

// The simulated console on a thread of its own, so that its reads never wait for the side under
// measurement. Pacing off. stop() and start() destroy it and bring a new one up, as a console
// that restarts does.
class ConsoleThread
{
public:
    // port 0: a free one; listening() tells whether it could listen.
    explicit ConsoleThread(quint16 port = 0)
    {
        m_thread.setObjectName(QStringLiteral("sim"));
        m_context.moveToThread(&m_thread);
        m_thread.start();
        m_listening = start(port);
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

    bool listening() const { return m_listening; }
    // How many clients are connected, asked on the console's thread.
    int clientCount()
    {
        int count = 0;
        run([&] { count = console ? console->clientCount() : 0; });
        return count;
    }

    // The lines handled so far, without their "\r".
    QList<sim::SimulatedConsole::Line> lines()
    {
        QList<sim::SimulatedConsole::Line> all;
        run([&] { all = console->lines(); });
        for (auto &line : all)
            line.text = line.text.trimmed();
        return all;
    }

    // The console's clock (Line::us) now, on the steady clock's terms: both read at one moment on
    // the console's thread.
    std::pair<qint64, std::chrono::steady_clock::time_point> clocks()
    {
        std::pair<qint64, std::chrono::steady_clock::time_point> both;
        run([&] { both = {console->elapsedUs(), std::chrono::steady_clock::now()}; });
        return both;
    }

    sim::SimulatedConsole *console = nullptr;

private:
    bool m_listening = false;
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

// The floor an input path is measured against: one line written on a socket in one thread and
// read by a Qt socket in another thread's event loop, the way the simulated console reads. Lives on
// the console's thread.
class HopReceiver : public QObject
{
public:
    explicit HopReceiver(Stamps &stamps) : m_stamps(stamps)
    {
        m_server.listen(QHostAddress(QHostAddress::LocalHost), 0);
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            QTcpSocket *peer = m_server.nextPendingConnection();
            peer->setSocketOption(QAbstractSocket::LowDelayOption, 1);
            connect(peer, &QTcpSocket::readyRead, this, [this, peer] {
                peer->readAll();
                m_stamps.stamp();
            });
        });
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    Stamps &m_stamps;
    QTcpServer m_server;
};

// Writes one line on the hop's socket and waits until the receiver has stamped it as the index-th:
// the microseconds it took, or a negative number if it never came within two seconds.
inline double timeHop(QTcpSocket &hop, Stamps &stamps, int index)
{
    const Stamps::Clock::time_point sent = Stamps::Clock::now();
    hop.write("p\n");
    hop.flush();
    if (!stamps.waitFor(index + 1, sent + std::chrono::seconds(2)))
        return -1;
    return std::chrono::duration<double, std::micro>(stamps.at(index) - sent).count();
}

// CPU seconds and context switches (each a sleep or a preemption) of one thread, from /proc.
struct ThreadUse
{
    double cpu = 0;
    long switches = 0;
    long voluntary = 0;
};

inline ThreadUse threadUse(pid_t pid, pid_t tid)
{
    ThreadUse use;
    const QByteArray task = "/proc/" + QByteArray::number(pid) + "/task/" + QByteArray::number(tid);
    if (FILE *schedstat = std::fopen(QByteArray(task + "/schedstat").constData(), "r")) {
        unsigned long long nanoseconds = 0;
        if (std::fscanf(schedstat, "%llu", &nanoseconds) == 1)
            use.cpu = double(nanoseconds) / 1e9;
        std::fclose(schedstat);
    }
    if (FILE *status = std::fopen(QByteArray(task + "/status").constData(), "r")) {
        char line[256];
        while (std::fgets(line, sizeof line, status)) {
            long n = 0;
            if (std::sscanf(line, "voluntary_ctxt_switches: %ld", &n) == 1) {
                use.voluntary = n;
                use.switches += n;
            } else if (std::sscanf(line, "nonvoluntary_ctxt_switches: %ld", &n) == 1) {
                use.switches += n;
            }
        }
        std::fclose(status);
    }
    return use;
}

// User and system CPU seconds of a whole process, every thread.
// The thread of pid whose name is name, or 0.
inline pid_t threadNamed(pid_t pid, const QByteArray &name)
{
    const QByteArray tasks = "/proc/" + QByteArray::number(pid) + "/task/";
    for (int tries = 0; tries < 50; ++tries) {
        for (const QString &tid : QDir(QString::fromLatin1(tasks)).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(QString::fromLatin1(tasks) + tid + QStringLiteral("/comm"));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name)
                return pid_t(tid.toInt());
        }
        QThread::msleep(20);
    }
    return 0;
}

inline double processCpuSeconds(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray text = stat.readAll();
    // The fields after the command name, which may hold spaces, start past the last ')'.
    const QByteArrayList fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return 0;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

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

inline void printPercentiles(const char *what, const std::vector<double> &micros)
{
    if (micros.empty())
        return;
    std::printf("  %-44s p50 %6.1f us  p90 %6.1f us  p99 %6.1f us  max %8.1f us\n", what, percentile(micros, 0.5),
        percentile(micros, 0.9), percentile(micros, 0.99), *std::max_element(micros.begin(), micros.end()));
}

// Each percentile of a path over the same percentile of the plain hop timed next to it.
inline void printAgainstHop(
    const char *what, const std::vector<double> &micros, const std::vector<double> &hop, const char *note = "")
{
    if (micros.empty() || hop.empty())
        return;
    std::printf("  %s / hop: p50 %.2fx  p90 %.2fx  p99 %.2fx%s\n", what, percentile(micros, 0.5) / percentile(hop, 0.5),
        percentile(micros, 0.9) / percentile(hop, 0.9), percentile(micros, 0.99) / percentile(hop, 0.99), note);
}

} // namespace tovrin::bench
