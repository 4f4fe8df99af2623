// Phone input measurements, all on loopback:
//   latency  a phone's stick message to the command line handled by the simulated console,
//            one message every 2 ms (10,000 unless told), p50/p90/p99/max in microseconds, next to
//            a plain loopback hop measured in the same run, interleaved message by message; CPU
//            and wake-ups (voluntary context switches) of Tovrin's GUI thread per message;
//   phones   eight phones, each sending 120 stick messages a second for 10 s from a child
//            process: CPU of the GUI thread and of the whole process; lines the console handled;
//            resident memory per connected phone.
// Tovrin is the built program as a user starts it (TovrinProcess.h): its window shown on the
// offscreen platform, linked to the simulated console on 127.0.0.1:6000, the phones on
// ws://127.0.0.1:8788; so run it under scripts/in-netns.sh. With --in-process only the session,
// pad and phone server run, in this process, with no window and no QML engine: their share of the
// figures, and (phones) a check that every message arrives, in order, per phone, with the heap
// per connected phone.
//   rates    one phone's stick moves at 60 to 1000 a second: the GUI thread's cost (frames at
//            the display's rate, whatever the input rate), the slope that is its cost per input,
//            and the input thread's per message.
// Usage: bench_phone [latency [messages]|phones|rates] [--in-process] [--x11: latency with the window
// on an Xvfb of its own instead of the offscreen platform]
#include "BenchSupport.h"
#include "TovrinProcess.h"
#include "WebSocketFrames.h"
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
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <thread>
#include <vector>

// Last: Xlib defines names (None, Status) that the headers above use.
#include "X11TestSupport.h"

using namespace tovrin;
using bench::ConsoleThread;
using bench::HopReceiver;
using bench::percentile;
using bench::printPercentiles;
using bench::threadNamed;
using bench::ThreadUse;
using bench::threadUse;
using bench::TovrinProcess;
using bench::waitUntil;
using namespace Qt::StringLiterals;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int phoneCount = 8;
constexpr int messagesPerSecond = 120;
constexpr int seconds = 10;
constexpr int messagesPerPhone = messagesPerSecond * seconds;
// Where the program listens for phones (PhoneServer's default) and finds the console.
constexpr quint16 programWebSocketPort = 8788;
constexpr quint16 programConsolePort = 6000;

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

double threadCpuSeconds()
{
    timespec now {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

long residentKiB(pid_t pid)
{
    FILE *statm = std::fopen(QByteArray("/proc/" + QByteArray::number(pid) + "/statm").constData(), "r");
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

// The program under measurement, in this process or as its own: where its phones connect, and
// its GUI thread.
class Subject
{
public:
    // Empty once linked to the console and listening for phones, else why not.
    // display: the X display for the program's window; empty for the offscreen platform.
    QString start(bool inProcess, ConsoleThread &console, const QByteArray &display = {})
    {
        if (!inProcess) {
            m_process = std::make_unique<TovrinProcess>(display);
            const QString problem = m_process->startLinked(console);
            m_pid = m_gui = m_process->pid();
            // A build from before the input path had a thread of its own ran it on the GUI thread.
            m_input = threadNamed(m_pid, "tovrin.input");
            if (!m_input)
                m_input = m_gui;
            return problem;
        }
        if (!console.listening())
            return QStringLiteral("the simulated console cannot listen");
        m_inProcess = std::make_unique<Tovrin>(console.console->port());
        if (!waitUntil([&] { return m_inProcess->session.version().has_value(); }, 5000))
            return QStringLiteral("no connection to the simulated console");
        m_pid = getpid();
        m_gui = m_input = pid_t(gettid());
        return {};
    }

    QUrl phoneUrl() const
    {
        const quint16 port = m_inProcess ? m_inProcess->phones->webSocketPort() : programWebSocketPort;
        return QUrl(u"ws://127.0.0.1:%1/"_s.arg(port));
    }
    ThreadUse gui() const { return threadUse(m_pid, m_gui); }
    // Where the phones' messages become lines: its own thread in the program, the GUI thread here.
    ThreadUse input() const { return threadUse(m_pid, m_input); }
    double processCpu() const { return bench::processCpuSeconds(m_pid); }
    pid_t pid() const { return m_pid; }
    Tovrin *inProcess() const { return m_inProcess.get(); }

private:
    std::unique_ptr<Tovrin> m_inProcess;
    std::unique_ptr<TovrinProcess> m_process;
    pid_t m_pid = 0;
    pid_t m_gui = 0;
    pid_t m_input = 0;
};

// The program started and linked, or why not on standard error.
bool startSubject(Subject &subject, ConsoleThread &sim, bool inProcess, const QByteArray &display = {})
{
    const QString problem = subject.start(inProcess, sim, display);
    if (!problem.isEmpty())
        std::fprintf(stderr, "%s\n", qPrintable(problem));
    return problem.isEmpty();
}

// Opens a WebSocket, tried again until the server listens; false after ten seconds.
bool openPhone(QWebSocket &phone, const QUrl &url)
{
    for (int attempt = 0; attempt < 20; ++attempt) {
        phone.open(url);
        if (waitUntil(
                [&] {
                    return phone.state() == QAbstractSocket::ConnectedState
                        || phone.state() == QAbstractSocket::UnconnectedState;
                },
                500)
            && phone.state() == QAbstractSocket::ConnectedState)
            return true;
        phone.abort();
        waitUntil([] { return false; }, 200);
    }
    return false;
}

int latency(int messages, bool inProcess, bool x11)
{
    test::XvfbServer server;
    if (x11 && !inProcess) {
        if (const QString problem = server.start(); !problem.isEmpty()) {
            std::fprintf(stderr, "Xvfb: %s\n", qPrintable(problem));
            return 1;
        }
    }
    constexpr std::chrono::microseconds interval {2000};
    ConsoleThread sim(inProcess ? 0 : programConsolePort);
    bench::StickLineStamps stamps(sim.console, messages);
    bench::Stamps hopStamps(messages);
    HopReceiver *hopReceiver = nullptr;
    sim.run([&] { hopReceiver = new HopReceiver(hopStamps); });
    const quint16 hopPort = hopReceiver->port();

    Subject tovrin;
    if (!startSubject(tovrin, sim, inProcess, x11 ? server.display() : QByteArray()))
        return 1;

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
    const QUrl url = tovrin.phoneUrl();
    QObject worker;
    worker.moveToThread(&phoneThread);
    // Quit by the phone, not polled: the GUI thread wakes for nothing but Tovrin's own work.
    QEventLoop waiting;
    QTimer::singleShot(180000, &waiting, &QEventLoop::quit);
    double phoneCpu = 0;
    double consoleCpu = 0;
    ThreadUse guiBefore;
    ThreadUse inputBefore;
    double processBefore = 0;
    QMetaObject::invokeMethod(&worker, [&] {
        const auto finish = qScopeGuard([&] { QMetaObject::invokeMethod(&waiting, &QEventLoop::quit); });
        QWebSocket phone;
        QTcpSocket hop;
        hop.connectToHost(QHostAddress(QHostAddress::LocalHost), hopPort);
        if (!openPhone(phone, url)
            || !waitUntil([&] { return hop.state() == QAbstractSocket::ConnectedState; }, 5000)) {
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
        // The connection's own work is over before the counting starts.
        waitUntil([] { return false; }, 300);
        sim.run([&] { consoleCpu = -threadCpuSeconds(); });
        guiBefore = tovrin.gui();
        inputBefore = tovrin.input();
        processBefore = tovrin.processCpu();
        const double phoneCpuBefore = threadCpuSeconds();
        stamps.counting = true;
        const auto since = [](Clock::time_point from, Clock::time_point to) {
            return std::chrono::duration<double, std::micro>(to - from).count();
        };
        const Clock::time_point start = Clock::now();
        for (int i = 0; i < messages; ++i) {
            std::this_thread::sleep_until(start + i * interval);
            const double hopTook = bench::timeHop(hop, hopStamps, i);
            if (hopTook < 0) {
                failedAt = i;
                break;
            }
            hopMicros.push_back(hopTook);
            std::this_thread::sleep_until(start + i * interval + interval / 2);

            // Every message moves the stick, so every message makes one line.
            const QString message = QString::fromLatin1(stickMessage("LEFT", 0.001 * (1 + i % 999), 0));
            const Clock::time_point sent = Clock::now();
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
    const ThreadUse guiAfter = tovrin.gui();
    const ThreadUse inputAfter = tovrin.input();
    const double processCpu = tovrin.processCpu() - processBefore;
    sim.run([&] { consoleCpu += threadCpuSeconds(); });
    phoneThread.quit();
    phoneThread.wait();
    sim.run([&] { delete hopReceiver; });
    if (failedAt.load() >= 0 || micros.size() != std::size_t(messages)) {
        std::fprintf(stderr, "message %d never reached the console\n", failedAt.load());
        return 1;
    }
    std::printf("latency, %s, %d of each, interleaved:\n",
        inProcess ? "session, pad and phone server in this process, no window"
            : x11 ? "the tovrin program, its window shown on Xvfb"
                  : "the tovrin program, its window shown (offscreen)",
        messages);
    printPercentiles("phone message -> line handled by console", micros);
    printPercentiles("plain loopback hop (socket -> Qt socket)", hopMicros);
    bench::printAgainstHop("phone", micros, hopMicros, " (the floor is 2: two hops)");
    const auto perMessage = [messages](const ThreadUse &before, const ThreadUse &after) {
        return std::pair(
            (after.cpu - before.cpu) * 1e6 / messages, double(after.voluntary - before.voluntary) / messages);
    };
    if (inProcess) {
        const auto [cpu, wakes] = perMessage(guiBefore, guiAfter);
        std::printf("  per message (kernel included): GUI thread CPU %.1f us and %.2f wake-ups", cpu, wakes);
    } else {
        const auto [inputCpu, inputWakes] = perMessage(inputBefore, inputAfter);
        const auto [guiCpu, guiWakes] = perMessage(guiBefore, guiAfter);
        std::printf("  per message (kernel included): input thread CPU %.1f us and %.2f wake-ups; GUI thread "
                    "(its frames) %.1f us and %.2f wake-ups; whole program CPU %.1f us",
            inputCpu, inputWakes, guiCpu, guiWakes, processCpu * 1e6 / messages);
    }
    std::printf("; console thread %.1f us (one hop and one line), phone thread %.1f us (one hop and one message)\n",
        consoleCpu * 1e6 / messages, phoneCpu * 1e6 / messages);
    return 0;
}

// One phone streaming stick moves at several rates, each for a few seconds: what each costs the
// GUI thread (its frames, capped at the display's rate), the input thread and the whole program.
// The GUI thread's cost of an input itself is the slope between two rates above the display's.
int rates(bool inProcess)
{
    constexpr std::array<int, 5> perSecond {60, 120, 250, 500, 1000};
    constexpr double secondsEach = 4;
    ConsoleThread sim(inProcess ? 0 : programConsolePort);
    std::atomic<int> consoleLines {0};
    QObject::connect(
        sim.console, &sim::SimulatedConsole::lineReceived, sim.console,
        [&](int, qint64, const QByteArray &line) {
            if (line.startsWith("setStick"))
                consoleLines.fetch_add(1);
        },
        Qt::DirectConnection);
    Subject tovrin;
    if (!startSubject(tovrin, sim, inProcess))
        return 1;

    struct Result
    {
        int rate = 0;
        int messages = 0;
        double seconds = 0;
        ThreadUse gui;
        ThreadUse input;
        double process = 0;
    };
    std::vector<Result> results;
    bool failed = false;
    QThread phoneThread;
    phoneThread.start();
    QObject worker;
    worker.moveToThread(&phoneThread);
    QEventLoop waiting;
    const QUrl url = tovrin.phoneUrl();
    QMetaObject::invokeMethod(&worker, [&] {
        const auto finish = qScopeGuard([&] { QMetaObject::invokeMethod(&waiting, &QEventLoop::quit); });
        QWebSocket phone;
        if (!openPhone(phone, url)) {
            failed = true;
            return;
        }
        waitUntil([] { return false; }, 300);
        int n = 0;
        for (const int rate : perSecond) {
            Result result;
            result.rate = rate;
            const int linesBefore = consoleLines.load();
            const ThreadUse guiBefore = tovrin.gui();
            const ThreadUse inputBefore = tovrin.input();
            const double processBefore = tovrin.processCpu();
            const Clock::time_point start = Clock::now();
            const int count = int(rate * secondsEach);
            for (int i = 0; i < count; ++i) {
                std::this_thread::sleep_until(start + i * std::chrono::microseconds(1000000 / rate));
                // Every message moves the stick, so every message makes one line.
                phone.sendTextMessage(QString::fromLatin1(stickMessage("LEFT", 0.001 * (1 + n++ % 999), 0)));
                phone.flush();
                QCoreApplication::processEvents();
            }
            if (!waitUntil([&] { return consoleLines.load() - linesBefore >= count; }, 5000)) {
                failed = true;
                return;
            }
            result.seconds = std::chrono::duration<double>(Clock::now() - start).count();
            result.messages = count;
            const ThreadUse guiAfter = tovrin.gui();
            const ThreadUse inputAfter = tovrin.input();
            result.gui = {guiAfter.cpu - guiBefore.cpu, 0, guiAfter.voluntary - guiBefore.voluntary};
            result.input = {inputAfter.cpu - inputBefore.cpu, 0, inputAfter.voluntary - inputBefore.voluntary};
            result.process = tovrin.processCpu() - processBefore;
            results.push_back(result);
        }
        phone.close();
    });
    waiting.exec();
    phoneThread.quit();
    phoneThread.wait();
    if (failed) {
        std::fprintf(stderr, "the phone's messages did not all reach the console\n");
        return 1;
    }
    std::printf("one phone's stick moves at several rates, %s:\n",
        inProcess ? "session, pad and phone server in this process, no window"
                  : "the tovrin program, its window shown (offscreen)");
    for (const Result &r : results) {
        std::printf("  %4d/s: GUI thread %.2f %% of a core, %.0f wake-ups/s", r.rate, r.gui.cpu * 100 / r.seconds,
            double(r.gui.voluntary) / r.seconds);
        if (!inProcess)
            std::printf("; input thread %.1f us and %.2f wake-ups per message; whole program %.1f %%",
                r.input.cpu * 1e6 / r.messages, double(r.input.voluntary) / r.messages, r.process * 100 / r.seconds);
        std::printf("\n");
    }
    const Result &low = results[2];
    const Result &high = results.back();
    const double slope = (high.gui.cpu / high.seconds - low.gui.cpu / low.seconds) / (high.rate - low.rate);
    std::printf("  GUI thread CPU per input, the slope from %d/s to %d/s: %.1f us\n", low.rate, high.rate, slope * 1e6);
    return 0;
}

// A phone of the child process: a WebSocket client on a plain socket bound to an address of its
// own, as phones on a LAN each have one (the program lets few phones in from any one address;
// QWebSocket cannot choose its source address). It answers the server's pings.
class RawPhone
{
public:
    RawPhone(const QHostAddress &from, quint16 port)
    {
        QObject::connect(
            &m_socket, &QTcpSocket::connected, [this, port] { m_socket.write(test::upgradeRequest(port)); });
        QObject::connect(&m_socket, &QTcpSocket::readyRead, [this] { read(); });
        m_socket.bind(from);
        m_socket.connectToHost(QHostAddress(QHostAddress::LocalHost), port);
    }

    // The handshake was answered.
    bool open() const { return m_open; }
    void send(const QByteArray &text) { m_socket.write(test::clientFrame(0x1, text)); }
    void flush() { m_socket.flush(); }
    void close()
    {
        m_socket.write(test::clientFrame(0x8, {}));
        m_socket.flush();
        m_socket.disconnectFromHost();
    }

private:
    void read()
    {
        m_buffer += m_socket.readAll();
        if (!m_open) {
            const qsizetype end = m_buffer.indexOf("\r\n\r\n");
            if (end < 0)
                return;
            m_open = m_buffer.startsWith("HTTP/1.1 101");
            m_buffer.remove(0, end + 4);
        }
        // Server frames are unmasked and, for pings, short.
        while (m_buffer.size() >= 2) {
            const quint8 opcode = quint8(m_buffer[0]) & 0x0f;
            const qsizetype length = quint8(m_buffer[1]) & 0x7f;
            if (length >= 126 || m_buffer.size() < 2 + length)
                return;
            if (opcode == 0x9)
                m_socket.write(test::clientFrame(0xA, m_buffer.mid(2, length)));
            m_buffer.remove(0, 2 + length);
        }
    }

    QTcpSocket m_socket;
    QByteArray m_buffer;
    bool m_open = false;
};

// The child process: eight phones on one event loop, sending on schedule.
int phonesClient(quint16 port)
{
    std::vector<std::unique_ptr<RawPhone>> phones;
    const auto connectPhone = [&] {
        const QHostAddress from(u"127.0.0.%1"_s.arg(phones.size() + 2));
        phones.push_back(std::make_unique<RawPhone>(from, port));
    };
    // One phone first: whatever the first connection costs once is not a cost per phone.
    connectPhone();
    if (!waitUntil([&] { return phones[0]->open(); }, 10000))
        return 1;
    std::printf("one\n");
    std::fflush(stdout);
    QThread::msleep(700);
    for (int k = 1; k < phoneCount; ++k)
        connectPhone();
    if (!waitUntil(
            [&] { return std::all_of(phones.begin(), phones.end(), [](const auto &p) { return p->open(); }); }, 10000))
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
                phones[std::size_t(k)]->send(stickMessage(k % 2 ? "RIGHT" : "LEFT", x, y, n));
            }
        }
        if (due == messagesPerPhone) {
            std::printf("done\n");
            std::fflush(stdout);
            QCoreApplication::quit();
        }
    });
    std::printf("sending\n");
    std::fflush(stdout);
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

int phones(const QString &self, bool inProcess)
{
    ConsoleThread sim(inProcess ? 0 : programConsolePort);
    std::atomic<int> consoleLines {0};
    QObject::connect(
        sim.console, &sim::SimulatedConsole::lineReceived, sim.console,
        [&](int, qint64, const QByteArray &) { consoleLines.fetch_add(1); }, Qt::DirectConnection);
    Subject tovrin;
    if (!startSubject(tovrin, sim, inProcess))
        return 1;
    Tovrin *local = tovrin.inProcess();

    // In this process, per phone, as the server's sockets receive them: how many, and whether "n"
    // ever skipped.
    struct Seen
    {
        int count = 0;
        int next = 0;
        int outOfOrder = 0;
    };
    QHash<QWebSocket *, Seen> seen;
    if (local) {
        QObject::connect(local->phones.get(), &PhoneServer::phonesChanged, [&] {
            for (QWebSocket *socket : local->phones->findChildren<QWebSocket *>()) {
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
    }

    const int linesBefore = consoleLines.load();
    QProcess client;
    client.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    client.start(self, {u"--phones-client"_s, QString::number(tovrin.phoneUrl().port())});
    const auto expectLine = [&](const QByteArray &line) {
        return waitUntil([&] { return client.canReadLine() || client.state() == QProcess::NotRunning; }, 15000)
            && client.readLine().trimmed() == line;
    };
    if (!expectLine("one") || (local && !waitUntil([&] { return local->phones->phones() == 1; }, 5000))) {
        std::fprintf(stderr, "the first phone did not connect\n");
        return 1;
    }
    waitUntil([] { return false; }, 200);
    if (local)
        malloc_trim(0);
    const size_t heapBefore = mallinfo2().uordblks;
    const long residentBefore = residentKiB(tovrin.pid());
    if (!expectLine("connected")) {
        std::fprintf(stderr, "the phones did not connect\n");
        return 1;
    }
    if (local)
        waitUntil([&] { return local->phones->phones() == phoneCount; }, 5000);
    waitUntil([] { return false; }, 300);
    const size_t heapConnected = mallinfo2().uordblks;
    const long residentConnected = residentKiB(tovrin.pid());

    // Over the sending only, from the client's word that it starts to its word that it is done.
    if (!expectLine("sending")) {
        std::fprintf(stderr, "the phones did not start sending\n");
        return 1;
    }
    const ThreadUse guiBefore = tovrin.gui();
    const double processBefore = tovrin.processCpu();
    QElapsedTimer wall;
    wall.start();
    const bool sent = expectLine("done");
    const double elapsed = double(wall.elapsed()) / 1000;
    const ThreadUse guiAfter = tovrin.gui();
    const double processCpu = tovrin.processCpu() - processBefore;
    const bool finished
        = sent && waitUntil([&] { return client.state() == QProcess::NotRunning; }, (seconds + 20) * 1000);
    if (local)
        waitUntil([&] { return local->phones->phones() == 0; }, 5000);
    if (!finished) {
        client.kill();
        client.waitForFinished();
        std::fprintf(stderr, "the phones did not finish in time\n");
        return 1;
    }

    std::printf("%s\n",
        inProcess ? "session, pad and phone server in this process, no window"
                  : "the tovrin program, its window shown (offscreen)");
    std::printf("%d phones x %d stick messages/s for %d s (%s): %d console lines", phoneCount, messagesPerSecond,
        seconds, client.readAll().trimmed().constData(), consoleLines.load() - linesBefore);
    int lost = 0, outOfOrder = 0;
    for (const Seen &s : std::as_const(seen)) {
        lost += messagesPerPhone - s.count;
        outOfOrder += s.outOfOrder;
    }
    if (local)
        std::printf(", %lld connections seen, %d messages lost, %d out of order", static_cast<long long>(seen.size()),
            lost, outOfOrder);
    std::printf("\nCPU over %.1f s: GUI thread %.1f %% of a core, %.0f wake-ups/s; whole process %.1f %%%s\n", elapsed,
        (guiAfter.cpu - guiBefore.cpu) * 100 / elapsed, double(guiAfter.voluntary - guiBefore.voluntary) / elapsed,
        processCpu * 100 / elapsed, inProcess ? " (the simulated console included)" : "");
    // From one phone connected to all of them.
    std::printf(
        "memory per connected phone: resident %.1f KiB", double(residentConnected - residentBefore) / (phoneCount - 1));
    if (local)
        std::printf(", heap %.1f KiB", double(heapConnected - heapBefore) / 1024 / (phoneCount - 1));
    std::printf("\n");
    if (local)
        return lost == 0 && outOfOrder == 0 && seen.size() == phoneCount ? 0 : 1;
    return consoleLines.load() > linesBefore ? 0 : 1;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments();
    if (args.size() > 2 && args[1] == u"--phones-client")
        return phonesClient(quint16(args[2].toUInt()));
    const bool inProcess = args.removeAll(u"--in-process"_s) > 0;
    const bool x11 = args.removeAll(u"--x11"_s) > 0;
    const QString which = args.size() > 1 ? args[1] : QString();
    int rc = 0;
    if (which.isEmpty() || which == u"latency")
        rc |= latency(
            args.size() > 2 && which == u"latency" ? std::clamp(args[2].toInt(), 100, 100000) : 10000, inProcess, x11);
    if (which.isEmpty() || which == u"phones")
        rc |= phones(app.applicationFilePath(), inProcess);
    if (which.isEmpty() || which == u"rates")
        rc |= rates(inProcess);
    return rc;
}
