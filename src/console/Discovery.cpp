#include "Discovery.h"

#include "TcpConnection.h"

#include <QCoreApplication>
#include <QMutex>
#include <QObject>
#include <QThread>
#include <QTimer>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <utility>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

constexpr qsizetype replyReadMax = 64;

// Lets the first of several racing paths through and turns the others away.
class Once
{
public:
    bool claim() { return !std::exchange(m_claimed, true); }

private:
    bool m_claimed = false;
};

// Asks one address whether sys-botbase listens there: connect, send getVersion, and take any reply
// at all as a yes. The time limit runs from the start, so a host that accepts but never answers
// costs no more than one that never accepts.
class Probe : public QObject
{
public:
    using Done = std::function<void(bool answered)>;

    Probe(const QString &host, quint16 port, Done done, QObject *parent)
        : QObject(parent), m_connection(new TcpConnection(host, port, {}, this)), m_done(std::move(done))
    {
        m_limit.setSingleShot(true);
        m_limit.setTimerType(Qt::PreciseTimer);
        connect(&m_limit, &QTimer::timeout, this, [this] { finish(false); });
        connect(m_connection, &TcpConnection::stateChanged, this,
            [this](TcpConnection::State state, const ConnectionError *) {
                if (state == TcpConnection::State::failed)
                    return finish(false);
                if (state != TcpConnection::State::ready)
                    return;
                m_connection->receive(replyReadMax,
                    [this](const QByteArray &data, bool, const ConnectionError *) { finish(!data.isEmpty()); });
                m_connection->write("getVersion\r\n");
            });
        m_limit.start(Discovery::probeTimeLimit);
        m_connection->start();
    }

private:
    void finish(bool answered)
    {
        if (!m_once.claim())
            return;
        m_limit.stop();
        m_connection->cancel();
        deleteLater();
        m_done(answered);
    }

    QTimer m_limit;
    TcpConnection *m_connection;
    Done m_done;
    Once m_once;
};

// One scan on the discovery thread: keeps up to a window of probes running until one answers or
// the candidates run out, and reports once every probe it started has finished.
class Scan : public QObject
{
    Q_OBJECT

public:
    explicit Scan(Discovery::Options options) : m_options(std::move(options)) { }

    void start(QObject *owner)
    {
        // Owned by the thread's root object from here on, so it goes when the thread stops.
        setParent(owner);
        m_candidates = Discovery::candidates(m_options.addresses());
        launch();
        finishIfDone();
    }

Q_SIGNALS:
    // Empty when no console answered.
    void finished(const QString &host);

private:
    void launch()
    {
        while (!m_found && m_running < Discovery::window && m_next < m_candidates.size()) {
            const QString host = m_candidates.at(m_next++);
            ++m_running;
            new Probe(
                host, m_options.port, [this, host](bool answered) { onProbeDone(host, answered); }, this);
        }
    }

    void onProbeDone(const QString &host, bool answered)
    {
        --m_running;
        if (answered && !m_found)
            m_found = host;
        launch();
        finishIfDone();
    }

    void finishIfDone()
    {
        if (m_running > 0 || !m_once.claim())
            return;
        Q_EMIT finished(m_found.value_or(QString()));
        deleteLater();
    }

    Discovery::Options m_options;
    QStringList m_candidates;
    qsizetype m_next = 0;
    int m_running = 0;
    std::optional<QString> m_found;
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

void Discovery::scan(QObject *context, std::function<void(const Result &)> done, Options options)
{
    Q_ASSERT(context);
    auto *scan = new Scan(std::move(options));
    // A queued connection to context: Qt drops the call if context is destroyed before it runs.
    QObject::connect(
        scan, &Scan::finished, context,
        [done = std::move(done)](const QString &host) { done(host.isEmpty() ? Result() : Result(host)); },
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
        in_addr parsed {};
        if (inet_pton(AF_INET, address.toLatin1().constData(), &parsed) != 1)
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

} // namespace tovrin

#include "Discovery.moc"
