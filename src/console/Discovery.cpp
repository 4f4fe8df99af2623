#include "Discovery.h"

#include "ConsoleLog.h"
#include "TcpConnection.h"

#include <QCoreApplication>
#include <QDir>
#include <QHostAddress>
#include <QMutex>
#include <QNetworkDatagram>
#include <QObject>
#include <QThread>
#include <QTimer>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/resource.h>

#include <algorithm>
#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr qsizetype replyReadMax = 64;
// Datagrams read from the beacon socket per turn; a flood waits for the next turn.
constexpr int beaconsPerTurn = 32;

bool isIpv4(const QString &text)
{
    in_addr parsed {};
    return inet_pton(AF_INET, text.toLatin1().constData(), &parsed) == 1;
}

// Lets the first of several racing paths through and turns the others away.
class Once
{
public:
    bool claim() { return !std::exchange(m_claimed, true); }

private:
    bool m_claimed = false;
};

// How many probes the process's descriptors allow at once, leaving the reserve for the rest.
int descriptorWindow()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return Discovery::minimumWindow;
    const qsizetype open
        = QDir(u"/proc/self/fd"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size();
    const qint64 spare = qint64(limit.rlim_cur) - open - Discovery::descriptorReserve;
    return int(std::clamp<qint64>(spare, Discovery::minimumWindow, 4096));
}

// Asks one address whether sys-botbase listens there: connect, send getVersion, and take any reply
// at all as a yes. The time limit runs from the start, so a host that accepts but never answers
// costs no more than one that never accepts.
class Probe : public QObject
{
public:
    enum class Outcome : quint8 { answered, silent, none };
    using Done = std::function<void(Outcome)>;

    Probe(const QString &host, quint16 port, Done done, QObject *parent)
        : QObject(parent), m_connection(new TcpConnection(host, port, {}, this)), m_done(std::move(done))
    {
        m_limit.setSingleShot(true);
        m_limit.setTimerType(Qt::PreciseTimer);
        connect(&m_limit, &QTimer::timeout, this, [this] { finish(m_accepted ? Outcome::silent : Outcome::none); });
        connect(m_connection, &TcpConnection::stateChanged, this,
            [this](TcpConnection::State state, const ConnectionError *) {
                if (state == TcpConnection::State::failed)
                    return finish(Outcome::none);
                if (state != TcpConnection::State::ready)
                    return;
                m_accepted = true;
                m_connection->receive(replyReadMax, [this](const QByteArray &data, bool, const ConnectionError *) {
                    finish(data.isEmpty() ? Outcome::none : Outcome::answered);
                });
                m_connection->write("getVersion\r\n");
            });
        m_limit.start(Discovery::probeTimeLimit);
        m_connection->start();
    }

    // Ends it without a word.
    void cancel()
    {
        if (!m_once.claim())
            return;
        m_limit.stop();
        m_connection->cancel();
        deleteLater();
    }

private:
    void finish(Outcome outcome)
    {
        if (!m_once.claim())
            return;
        m_limit.stop();
        m_connection->cancel();
        deleteLater();
        m_done(outcome);
    }

    QTimer m_limit;
    TcpConnection *m_connection;
    Done m_done;
    bool m_accepted = false;
    Once m_once;
};

// One scan on the discovery thread: the plan's first hosts at once, beacons' senders as they come,
// the rest once the first are done or their head start is over; reports at the first answer, or
// once every probe and the beacon window are over.
class Scan : public QObject
{
    Q_OBJECT

public:
    Scan(Discovery::Options options, Discovery::Hints hints) : m_options(std::move(options)), m_hints(std::move(hints))
    { }

    void start(QObject *owner)
    {
        // Owned by the thread's root object from here on, so it goes when the thread stops.
        setParent(owner);
        m_plan = Discovery::plan(m_options.addresses ? m_options.addresses() : QStringList(),
            m_options.neighbours ? m_options.neighbours() : QList<Discovery::Neighbour>(), m_hints);
        m_window = descriptorWindow();
        m_queue = m_plan.first;
        if (!m_hints.movedOnly) {
            listenForBeacons();
            m_headStart.setSingleShot(true);
            connect(&m_headStart, &QTimer::timeout, this, &Scan::startRest);
            m_headStart.start(Discovery::firstHeadStart);
        }
        launch();
        // With nothing to ask first, the rest goes at once.
        if (m_running == 0 && !m_hints.movedOnly)
            return startRest();
        finishIfDone();
    }

Q_SIGNALS:
    // Empty host: nothing was found.
    void finished(const tovrin::Discovery::Found &found);

private:
    void listenForBeacons()
    {
        if (m_options.beaconPort == 0)
            return;
        m_beacons = new QUdpSocket(this);
        // SysDVR's own client may listen too.
        if (!m_beacons->bind(QHostAddress::AnyIPv4, m_options.beaconPort,
                QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint)) {
            qCDebug(lcConsole, "not listening for SysDVR beacons: %s", qUtf8Printable(m_beacons->errorString()));
            delete std::exchange(m_beacons, nullptr);
            return;
        }
        connect(m_beacons, &QUdpSocket::readyRead, this, &Scan::readBeacons);
        m_beaconWindow.setSingleShot(true);
        connect(&m_beaconWindow, &QTimer::timeout, this, [this] { delete std::exchange(m_beacons, nullptr); });
        m_beaconWindow.start(Discovery::beaconWindow);
    }

    void readBeacons()
    {
        for (int i = 0; m_beacons && i < beaconsPerTurn && m_beacons->hasPendingDatagrams(); ++i) {
            const QNetworkDatagram datagram = m_beacons->receiveDatagram(SysDvrBeacon::maxSize + 1);
            bool ipv4 = false;
            const QString sender = QHostAddress(datagram.senderAddress().toIPv4Address(&ipv4)).toString();
            if (!ipv4 || !SysDvrBeacon::parse(datagram.data()) || !Discovery::onTheLan(m_plan, sender))
                continue;
            if (m_hints.skip.contains(sender))
                continue;
            // A console says where it is: ahead of everything still waiting, and one that is
            // being asked already is a console if it stays silent.
            m_plan.likelyConsoles.insert(sender);
            if (!m_asked.contains(sender))
                m_queue.prepend(sender);
        }
        if (m_beacons && m_beacons->hasPendingDatagrams())
            QMetaObject::invokeMethod(this, &Scan::readBeacons, Qt::QueuedConnection);
        launch();
    }

    void startRest()
    {
        if (std::exchange(m_restStarted, true) || m_found)
            return;
        m_headStart.stop();
        m_queue += m_plan.rest;
        launch();
        finishIfDone();
    }

    void launch()
    {
        while (!m_found && m_running < m_window && !m_queue.isEmpty()) {
            const QString host = m_queue.takeFirst();
            if (m_asked.contains(host))
                continue;
            m_asked.insert(host);
            ++m_running;
            auto *probe = new Probe(
                host, m_options.port, [this, host](Probe::Outcome outcome) { onProbeDone(host, outcome); }, this);
            m_probes.insert(host, probe);
        }
    }

    void onProbeDone(const QString &host, Probe::Outcome outcome)
    {
        --m_running;
        m_probes.remove(host);
        if (outcome == Probe::Outcome::answered && !m_found) {
            m_found = Discovery::Found {host, m_plan.hardware.value(host), false};
            // The first answer ends the scan: nothing else is asked or waited for.
            for (Probe *probe : std::as_const(m_probes))
                probe->cancel();
            m_probes.clear();
            m_running = 0;
            delete std::exchange(m_beacons, nullptr);
            return report();
        }
        if (outcome == Probe::Outcome::silent && !m_busy && m_plan.likelyConsoles.contains(host))
            m_busy = Discovery::Found {host, m_plan.hardware.value(host), true};
        if (m_running == 0 && m_queue.isEmpty() && !m_restStarted)
            startRest();
        launch();
        finishIfDone();
    }

    void finishIfDone()
    {
        const bool restDone = m_restStarted || m_hints.movedOnly;
        if (m_running > 0 || !m_queue.isEmpty() || !restDone)
            return;
        // Everything on the LAN has been asked: a beacon now would only name one of them again.
        delete std::exchange(m_beacons, nullptr);
        report();
    }

    void report()
    {
        if (!m_once.claim())
            return;
        Q_EMIT finished(m_found.value_or(m_busy.value_or(Discovery::Found {})));
        deleteLater();
    }

    Discovery::Options m_options;
    Discovery::Hints m_hints;
    Discovery::Plan m_plan;
    int m_window = Discovery::minimumWindow;
    QStringList m_queue;
    QSet<QString> m_asked;
    QHash<QString, Probe *> m_probes;
    int m_running = 0;
    bool m_restStarted = false;
    // Children, so that they move to the discovery thread with the scan.
    QTimer m_headStart {this};
    QUdpSocket *m_beacons = nullptr;
    QTimer m_beaconWindow {this};
    std::optional<Discovery::Found> m_found;
    std::optional<Discovery::Found> m_busy;
    Once m_once;
};

// The discovery thread and the object that owns its scans.
struct Worker
{
    QThread *thread = nullptr;
    QObject *root = nullptr;
};

QMutex workerMutex;
Worker *worker = nullptr;

void stopWorker()
{
    Worker *stopping = nullptr;
    {
        QMutexLocker lock(&workerMutex);
        stopping = std::exchange(worker, nullptr);
    }
    if (!stopping)
        return;
    // Scans still running end with their thread, without reporting: nobody is left to hear them.
    stopping->root->deleteLater();
    stopping->thread->quit();
    stopping->thread->wait();
    delete stopping->thread;
    delete stopping;
}

QObject *workerRoot()
{
    QMutexLocker lock(&workerMutex);
    if (!worker) {
        auto *thread = new QThread;
        thread->setObjectName(u"tovrin.discovery"_s);
        auto *root = new QObject;
        root->moveToThread(thread);
        thread->start();
        worker = new Worker {thread, root};
        // Runs as the application object goes, while Qt can still stop a thread cleanly.
        qAddPostRoutine(stopWorker);
    }
    return worker->root;
}

} // namespace

void Discovery::scan(QObject *context, std::function<void(const Result &)> done, Options options, Hints hints)
{
    Q_ASSERT(context);
    auto *scan = new Scan(std::move(options), std::move(hints));
    // A queued connection to context: Qt drops the call if context is destroyed before it runs.
    QObject::connect(
        scan, &Scan::finished, context,
        [done = std::move(done)](const Found &found) { done(found.host.isEmpty() ? Result() : Result(found)); },
        Qt::QueuedConnection);
    QObject *root = workerRoot();
    scan->moveToThread(root->thread());
    QMetaObject::invokeMethod(
        scan, [scan, root] { scan->start(root); }, Qt::QueuedConnection);
}

QStringList Discovery::candidates(const QStringList &addresses)
{
    QStringList prefixes;
    for (const QString &address : addresses) {
        if (!isIpv4(address))
            continue;
        const QString prefix = address.section(u'.', 0, 2);
        if (!prefixes.contains(prefix))
            prefixes.append(prefix);
    }
    QStringList hosts;
    hosts.reserve(prefixes.size() * 254);
    for (const QString &prefix : prefixes) {
        for (int n = 1; n <= 254; ++n)
            hosts.append(prefix % u'.' % QString::number(n));
    }
    return hosts;
}

Discovery::Plan Discovery::plan(const QStringList &addresses, const QList<Neighbour> &neighbours, const Hints &hints)
{
    Plan plan;
    const QStringList all = candidates(addresses);
    const QSet<QString> onOurNetworks(all.begin(), all.end());
    QStringList known;
    QStringList moved;
    QStringList last;
    QStringList maker;
    QStringList others;
    const auto take = [&](QStringList &into, const QString &host) {
        if (!host.isEmpty() && !hints.skip.contains(host) && !into.contains(host))
            into.append(host);
    };
    for (const Neighbour &neighbour : neighbours) {
        plan.hardware.insert(neighbour.address, neighbour.hardware);
        const auto remembered = std::find_if(hints.known.begin(), hints.known.end(),
            [&](const auto &console) { return !console.first.isNull() && console.first == neighbour.hardware; });
        if (remembered != hints.known.end()) {
            if (remembered->second != neighbour.address)
                take(moved, neighbour.address);
            else
                take(known, neighbour.address);
            plan.likelyConsoles.insert(neighbour.address);
        } else if (neighbour.hardware.fromConsoleMaker()) {
            take(maker, neighbour.address);
            plan.likelyConsoles.insert(neighbour.address);
        } else {
            take(others, neighbour.address);
        }
    }
    if (hints.movedOnly) {
        plan.first = moved;
        plan.likelyConsoles = QSet<QString>(moved.begin(), moved.end());
        return plan;
    }
    for (const auto &[hardware, address] : hints.known) {
        if (isIpv4(address) && (onOurNetworks.contains(address) || plan.hardware.contains(address))) {
            take(last, address);
            // An address whose owner the table knows is that owner's, whoever it was before.
            if (!plan.hardware.contains(address) || plan.hardware.value(address) == hardware)
                plan.likelyConsoles.insert(address);
        }
    }
    for (const QStringList *group : {&moved, &known, &last, &maker, &others}) {
        for (const QString &host : *group)
            take(plan.first, host);
    }
    for (const QString &host : all) {
        if (!plan.first.contains(host))
            take(plan.rest, host);
    }
    for (const QString &host : hints.skip)
        plan.likelyConsoles.remove(host);
    return plan;
}

bool Discovery::onTheLan(const Plan &plan, const QString &sender)
{
    return plan.first.contains(sender) || plan.rest.contains(sender);
}

} // namespace tovrin

#include "Discovery.moc"
