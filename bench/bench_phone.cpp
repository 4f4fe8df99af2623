// Phone input measurements, all on loopback (127.0.0.1, ports picked by the system):
//   latency  a phone's stick message to the command line handled by the simulated console,
//            one message every 2 ms (10,000 unless told), p50/p90/p99/max in microseconds, next to
//            a plain loopback hop measured in the same run;
//   phones   eight phones, each sending 120 stick messages a second for 10 s from a child
//            process: every message arrives, in order, per phone; CPU time of the GUI thread
//            (server, pad, console session); heap and resident memory per connected phone.
// Usage: bench_phone [latency [messages]|phones]
#include "BenchSupport.h"
#include "console/SysBotBase.h"
#include "model/PadState.h"
#include "phone/PhoneServer.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScopeGuard>
#include <QSettings>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QWebSocket>

#include <malloc.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

using namespace tovrin;
using bench::ConsoleThread;
using bench::percentile;
using bench::waitUntil;
using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int phoneCount = 8;
constexpr int messagesPerSecond = 120;
constexpr int seconds = 10;
constexpr int messagesPerPhone = messagesPerSecond * seconds;

// What runs in Tovrin's GUI thread: session, pad and phone server, wired as the application does.
struct Tovrin
{
    explicit Tovrin(quint16 consolePort) : session(settings, {consolePort, dir.path()})
    {
        session.setHost(u"127.0.0.1"_s);
        session.setEnabled(true);
        session.connect();
        PhoneServer::Options options;
        options.address = QHostAddress(QHostAddress::LocalHost);
        options.httpPort = 0;
        options.webSocketPort = 0;
        // Every phone of the bench comes from loopback.
        options.maxPhonesPerAddress = options.maxPhones;
        phones = std::make_unique<PhoneServer>(pad, std::make_unique<NullDnsSdPublisher>(), options);
        phones->start();
    }

    QTemporaryDir dir;
    QSettings settings {dir.filePath(u"tovrin.conf"_s), QSettings::IniFormat};
    SysBotBase session;
    PadState pad {session};
    std::unique_ptr<PhoneServer> phones;
};

double cpuSeconds(int who)
{
    rusage usage {};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec)
        + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

long residentKiB()
{
    FILE *statm = std::fopen("/proc/self/statm", "r");
    long size = 0, resident = 0;
    if (statm) {
        if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2)
            resident = 0;
        std::fclose(statm);
    }
    return resident * sysconf(_SC_PAGESIZE) / 1024;
}

QByteArray stickMessage(const char *side, double x, double y, int n = -1)
{
    QByteArray message = R"({"t":"s","side":")" + QByteArray(side) + R"(","x":)" + QByteArray::number(x, 'g', 4)
        + R"(,"y":)" + QByteArray::number(y, 'g', 4);
    if (n >= 0)
        message += R"(,"n":)" + QByteArray::number(n);
    return message + '}';
}

// The floor the phone path is measured against: one line written on a socket in one thread and
// read by a Qt socket in another thread's event loop, the way the simulated console reads. Lives on
// the console's thread.
class HopReceiver : public QObject
{
public:
    explicit HopReceiver(bench::Stamps &stamps) : m_stamps(stamps)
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
    bench::Stamps &m_stamps;
    QTcpServer m_server;
};

void printPercentiles(const char *what, const std::vector<double> &micros)
{
    std::printf("  %-44s p50 %6.1f us  p90 %6.1f us  p99 %6.1f us  max %8.1f us\n", what, percentile(micros, 0.5),
        percentile(micros, 0.9), percentile(micros, 0.99), *std::max_element(micros.begin(), micros.end()));
}

int latency(int messages)
{
    constexpr std::chrono::microseconds interval {2000};
    ConsoleThread sim;
    bench::StickLineStamps stamps(sim.console, messages);
    bench::Stamps hopStamps(messages);
    HopReceiver *hopReceiver = nullptr;
    sim.run([&] { hopReceiver = new HopReceiver(hopStamps); });
    const quint16 hopPort = hopReceiver->port();

    Tovrin tovrin(sim.console->port());
    if (!waitUntil([&] { return tovrin.session.titleID().has_value(); }, 5000)) {
        std::fprintf(stderr, "no connection to the simulated console\n");
        return 1;
    }

    // The phone on a thread of its own, as if on another machine: it sleeps until each line is
    // handled, so that it takes no core from the GUI thread or the console. Each message follows
    // one plain hop from the same thread to the console's, so both see the same load; each starts
    // half an interval after the other, so both find the threads equally long asleep. Paced below
    // the server's message budget, as the page is: past it, stick moves wait by design.
    QThread phoneThread;
    phoneThread.start();
    std::vector<double> micros;
    std::vector<double> hopMicros;
    micros.reserve(messages);
    hopMicros.reserve(messages);
    std::atomic<int> failedAt {-1};
    const QUrl url(u"ws://127.0.0.1:%1/"_s.arg(tovrin.phones->webSocketPort()));
    QObject worker;
    worker.moveToThread(&phoneThread);
    // Quit by the phone, not polled: the GUI thread wakes for nothing but Tovrin's own work.
    QEventLoop waiting;
    QTimer::singleShot(120000, &waiting, &QEventLoop::quit);
    double phoneCpu = 0;
    double consoleCpu = 0;
    sim.run([&] { consoleCpu = -threadCpuSeconds(); });
    const double guiCpuBefore = threadCpuSeconds();
    QMetaObject::invokeMethod(&worker, [&] {
        const auto finish = qScopeGuard([&] { QMetaObject::invokeMethod(&waiting, &QEventLoop::quit); });
        QWebSocket phone;
        phone.open(url);
        QTcpSocket hop;
        hop.connectToHost(QHostAddress(QHostAddress::LocalHost), hopPort);
        if (!waitUntil(
                [&] {
                    return phone.state() == QAbstractSocket::ConnectedState
                        && hop.state() == QAbstractSocket::ConnectedState;
                },
                5000)) {
            failedAt = 0;
            return;
        }
        // Browsers send without delay; so does the hop.
        QTcpSocket *phoneSocket = phone.findChild<QTcpSocket *>();
        if (!phoneSocket) {
            failedAt = 0;
            return;
        }
        for (QTcpSocket *socket : {phoneSocket, &hop})
            socket->setSocketOption(QAbstractSocket::LowDelayOption, 1);
        const double phoneCpuBefore = threadCpuSeconds();
        stamps.counting = true;
        const auto since = [](Clock::time_point from, Clock::time_point to) {
            return std::chrono::duration<double, std::micro>(to - from).count();
        };
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < messages; ++i) {
            std::this_thread::sleep_until(start + i * interval);
            Clock::time_point sent = Clock::now();
            hop.write("p\n");
            hop.flush();
            if (!hopStamps.waitFor(i + 1, sent + std::chrono::seconds(2))) {
                failedAt = i;
                break;
            }
            hopMicros.push_back(since(sent, hopStamps.at(i)));
            std::this_thread::sleep_until(start + i * interval + interval / 2);

            // Every message moves the stick, so every message makes one line.
            const QString message = QString::fromLatin1(stickMessage("LEFT", 0.001 * (1 + i % 999), 0));
            sent = Clock::now();
            phone.sendTextMessage(message);
            phone.flush();
            if (!stamps.waitFor(i + 1, sent + std::chrono::seconds(2))) {
                failedAt = i;
                break;
            }
            micros.push_back(since(sent, stamps.handled(i)));
            // Outside the timed part: answer the server's pings.
            QCoreApplication::processEvents();
        }
        phoneCpu = threadCpuSeconds() - phoneCpuBefore;
        phone.close();
    });
    waiting.exec();
    const double guiCpu = threadCpuSeconds() - guiCpuBefore;
    sim.run([&] { consoleCpu += threadCpuSeconds(); });
    phoneThread.quit();
    phoneThread.wait();
    sim.run([&] { delete hopReceiver; });
    if (failedAt.load() >= 0 || micros.size() != std::size_t(messages)) {
        std::fprintf(stderr, "message %d never reached the console\n", failedAt.load());
        return 1;
    }
    std::printf("latency, %d of each, interleaved:\n", messages);
    printPercentiles("phone message -> line handled by console", micros);
    printPercentiles("plain loopback hop (socket -> Qt socket)", hopMicros);
    std::printf("  phone / hop: p50 %.2fx  p90 %.2fx  p99 %.2fx (the floor is 2: two hops)\n",
        percentile(micros, 0.5) / percentile(hopMicros, 0.5), percentile(micros, 0.9) / percentile(hopMicros, 0.9),
        percentile(micros, 0.99) / percentile(hopMicros, 0.99));
    std::printf("  CPU per message (kernel included): GUI thread %.1f us, console thread %.1f us (one hop and one "
                "line), phone thread %.1f us (one hop and one message)\n",
        guiCpu * 1e6 / messages, consoleCpu * 1e6 / messages, phoneCpu * 1e6 / messages);
    return 0;
}

// The child process: eight phones on one event loop, sending on schedule.
int phonesClient(quint16 port)
{
    std::vector<std::unique_ptr<QWebSocket>> phones;
    const auto connectPhone = [&] {
        phones.push_back(std::make_unique<QWebSocket>());
        phones.back()->open(QUrl(u"ws://127.0.0.1:%1/"_s.arg(port)));
    };
    // One phone first: whatever the first connection costs once is not a cost per phone.
    connectPhone();
    if (!waitUntil([&] { return phones[0]->state() == QAbstractSocket::ConnectedState; }, 10000))
        return 1;
    std::printf("one\n");
    std::fflush(stdout);
    QThread::msleep(700);
    for (int k = 1; k < phoneCount; ++k)
        connectPhone();
    if (!waitUntil(
            [&] {
                return std::all_of(phones.begin(), phones.end(),
                    [](const auto &p) { return p->state() == QAbstractSocket::ConnectedState; });
            },
            10000))
        return 1;
    // Let the server take its memory reading with every phone connected and idle.
    std::printf("connected\n");
    std::fflush(stdout);
    QThread::msleep(1000);

    std::vector<int> sent(phoneCount, 0);
    QElapsedTimer clock;
    clock.start();
    QTimer tick;
    tick.setTimerType(Qt::PreciseTimer);
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
        const qint64 due = std::min<qint64>(clock.elapsed() * messagesPerSecond / 1000, messagesPerPhone);
        for (int k = 0; k < phoneCount; ++k) {
            while (sent[std::size_t(k)] < due) {
                const int n = sent[std::size_t(k)]++;
                // Small pushes, so that the sum of all phones never reaches the rim.
                const double x = 0.1 * ((n % 50) / 50.0 - 0.5);
                const double y = 0.1 * (((n + k) % 30) / 30.0 - 0.5);
                phones[std::size_t(k)]->sendTextMessage(
                    QString::fromLatin1(stickMessage(k % 2 ? "RIGHT" : "LEFT", x, y, n)));
            }
        }
        if (due == messagesPerPhone)
            QCoreApplication::quit();
    });
    tick.start();
    QCoreApplication::exec();
    for (auto &phone : phones)
        phone->flush();
    QThread::msleep(500);
    for (auto &phone : phones)
        phone->close();
    waitUntil([] { return false; }, 300);
    std::printf("sent %d x %d\n", messagesPerPhone, phoneCount);
    return 0;
}

int phones(const QString &self)
{
    ConsoleThread sim;
    std::atomic<int> consoleLines {0};
    QObject::connect(
        sim.console, &sim::SimulatedConsole::lineReceived, sim.console,
        [&](int, qint64, const QByteArray &) { consoleLines.fetch_add(1); }, Qt::DirectConnection);
    Tovrin tovrin(sim.console->port());
    if (!waitUntil([&] { return tovrin.session.titleID().has_value(); }, 5000))
        return 1;

    // Per phone, as the server's sockets receive them: how many, and whether "n" ever skipped.
    struct Seen
    {
        int count = 0;
        int next = 0;
        int outOfOrder = 0;
    };
    QHash<QWebSocket *, Seen> seen;
    QObject::connect(tovrin.phones.get(), &PhoneServer::phonesChanged, [&] {
        for (QWebSocket *socket : tovrin.phones->findChildren<QWebSocket *>()) {
            if (seen.contains(socket))
                continue;
            seen.insert(socket, {});
            QObject::connect(socket, &QWebSocket::textMessageReceived, [&seen, socket](const QString &text) {
                Seen &s = seen[socket];
                const int n = QJsonDocument::fromJson(text.toUtf8()).object().value(u"n"_s).toInt(-1);
                if (n != s.next)
                    ++s.outOfOrder;
                s.next = n + 1;
                ++s.count;
            });
        }
    });

    const int linesBefore = consoleLines.load();
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(self, {u"--phones-client"_s, QString::number(tovrin.phones->webSocketPort())});
    const auto expectLine = [&](const QByteArray &line) {
        return waitUntil([&] { return client.canReadLine() || client.state() == QProcess::NotRunning; }, 15000)
            && client.readLine().trimmed() == line;
    };
    if (!expectLine("one") || !waitUntil([&] { return tovrin.phones->phones() == 1; }, 5000)) {
        std::fprintf(stderr, "the first phone did not connect\n");
        return 1;
    }
    waitUntil([] { return false; }, 200);
    malloc_trim(0);
    const size_t heapBefore = mallinfo2().uordblks;
    const long residentBefore = residentKiB();
    if (!expectLine("connected")) {
        std::fprintf(stderr, "the phones did not connect\n");
        return 1;
    }
    waitUntil([&] { return tovrin.phones->phones() == phoneCount; }, 5000);
    waitUntil([] { return false; }, 300);
    const size_t heapConnected = mallinfo2().uordblks;
    const long residentConnected = residentKiB();

    const double threadBefore = cpuSeconds(RUSAGE_THREAD);
    const double processBefore = cpuSeconds(RUSAGE_SELF);
    QElapsedTimer wall;
    wall.start();
    const bool finished = waitUntil([&] { return client.state() == QProcess::NotRunning; }, (seconds + 20) * 1000);
    const double elapsed = double(wall.elapsed()) / 1000;
    const double threadCpu = cpuSeconds(RUSAGE_THREAD) - threadBefore;
    const double processCpu = cpuSeconds(RUSAGE_SELF) - processBefore;
    waitUntil([&] { return tovrin.phones->phones() == 0; }, 5000);
    if (!finished) {
        client.kill();
        client.waitForFinished();
        std::fprintf(stderr, "the phones did not finish in time\n");
        return 1;
    }

    int lost = 0, outOfOrder = 0;
    for (const Seen &s : std::as_const(seen)) {
        lost += messagesPerPhone - s.count;
        outOfOrder += s.outOfOrder;
    }
    std::printf("%d phones x %d stick messages/s for %d s (%s): %lld connections seen, %d messages lost, "
                "%d out of order, %d console lines\n",
        phoneCount, messagesPerSecond, seconds, client.readAll().trimmed().constData(),
        static_cast<long long>(seen.size()), lost, outOfOrder, consoleLines.load() - linesBefore);
    std::printf("CPU over %.1f s: GUI thread (server, pad, session) %.1f %% of a core; whole process with the "
                "simulated console %.1f %%\n",
        elapsed, threadCpu * 100 / elapsed, processCpu * 100 / elapsed);
    // From one phone connected to all of them.
    std::printf("memory per connected phone: heap %.1f KiB, resident %.1f KiB\n",
        double(heapConnected - heapBefore) / 1024 / (phoneCount - 1),
        double(residentConnected - residentBefore) / (phoneCount - 1));
    return lost == 0 && outOfOrder == 0 && seen.size() == phoneCount ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() > 2 && args[1] == u"--phones-client")
        return phonesClient(quint16(args[2].toUInt()));
    const QString which = args.size() > 1 ? args[1] : QString();
    int rc = 0;
    if (which.isEmpty() || which == u"latency")
        rc |= latency(args.size() > 2 && which == u"latency" ? std::clamp(args[2].toInt(), 100, 100000) : 10000);
    if (which.isEmpty() || which == u"phones")
        rc |= phones(app.applicationFilePath());
    return rc;
}
