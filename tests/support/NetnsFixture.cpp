#include "NetnsFixture.h"

#include <QDeadlineTimer>
#include <QStandardPaths>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace tovrin::test {

namespace {

QString namespaceProblem = u"the test did not enter a network namespace of its own"_s;

constexpr int ipTimeoutMs = 10000;
constexpr int readyTimeoutMs = 5000;
constexpr int stopTimeoutMs = 3000;

QString errnoText(const char *what)
{
    return QString::fromLatin1(what) % u": "_s % QString::fromLocal8Bit(std::strerror(errno));
}

bool bringLoopbackUp()
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    ifreq request {};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ::ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    if (ok) {
        request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
        ok = ::ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    }
    ::close(fd);
    return ok;
}

// In the forked child, before exec: join the namespace and die with the test. Anything that fails
// here ends the child rather than let it run in the wrong namespace.
void enterForChild(int netnsFd, pid_t parent)
{
    if (netnsFd >= 0 && ::setns(netnsFd, CLONE_NEWNET) != 0)
        ::_exit(127);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
        ::_exit(127);
}

} // namespace

QString enterOwnNetworkNamespace()
{
    if (::geteuid() != 0)
        namespaceProblem = u"needs root for network namespaces"_s;
    else if (QStandardPaths::findExecutable(u"ip"_s).isEmpty())
        namespaceProblem = u"needs the ip tool (iproute2)"_s;
    else if (::unshare(CLONE_NEWNET) != 0)
        namespaceProblem = errnoText("unshare(CLONE_NEWNET)");
    else if (!bringLoopbackUp())
        namespaceProblem = errnoText("bringing up lo");
    else
        namespaceProblem.clear();
    return namespaceProblem;
}

QString ownNetworkNamespaceProblem()
{
    return namespaceProblem;
}

QString ip(const QStringList &args, int netnsFd)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    const pid_t parent = ::getpid();
    process.setChildProcessModifier([netnsFd, parent] { enterForChild(netnsFd, parent); });
    process.start(u"ip"_s, args);
    if (!process.waitForFinished(ipTimeoutMs)) {
        process.kill();
        process.waitForFinished(stopTimeoutMs);
        return u"ip "_s % args.join(u' ') % u": did not finish: "_s % process.errorString();
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        return u"ip "_s % args.join(u' ') % u": "_s % QString::fromLocal8Bit(process.readAll()).trimmed();
    return {};
}

PeerNamespace::PeerNamespace()
{
    // unshare() moves only the calling thread; it returns to its own namespace at once and keeps
    // the new one by its descriptor.
    const int own = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    if (own < 0) {
        m_error = errnoText("opening own namespace");
        return;
    }
    if (::unshare(CLONE_NEWNET) != 0) {
        m_error = errnoText("unshare(CLONE_NEWNET)");
        ::close(own);
        return;
    }
    m_fd = ::open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
    const int openErrno = errno;
    // Carrying on in the wrong namespace would quietly break every later step.
    if (::setns(own, CLONE_NEWNET) != 0)
        std::abort();
    ::close(own);
    if (m_fd < 0) {
        errno = openErrno;
        m_error = errnoText("opening the new namespace");
        return;
    }
    m_error = ip({u"link"_s, u"set"_s, u"lo"_s, u"up"_s});
}

PeerNamespace::~PeerNamespace()
{
    for (const std::unique_ptr<QProcess> &process : m_processes)
        stop(process.get());
    m_processes.clear();
    if (m_fd >= 0)
        ::close(m_fd);
}

QString PeerNamespace::path() const
{
    return u"/proc/"_s % QString::number(::getpid()) % u"/fd/"_s % QString::number(m_fd);
}

QProcess *PeerNamespace::start(const QString &program, const QStringList &args, QByteArrayView readyText)
{
    if (!isValid())
        return nullptr;
    auto process = std::make_unique<QProcess>();
    process->setProcessChannelMode(QProcess::MergedChannels);
    const int fd = m_fd;
    const pid_t parent = ::getpid();
    process->setChildProcessModifier([fd, parent] { enterForChild(fd, parent); });
    process->start(program, args);
    QByteArray output;
    const QDeadlineTimer deadline(readyTimeoutMs);
    while (!output.contains(readyText) && process->state() != QProcess::NotRunning && !deadline.hasExpired()) {
        process->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        output += process->readAll();
    }
    if (!output.contains(readyText)) {
        m_error = program % u" did not get ready: "_s % QString::fromLocal8Bit(output).trimmed() % u' '
            % process->errorString();
        stop(process.get());
        return nullptr;
    }
    m_processes.push_back(std::move(process));
    return m_processes.back().get();
}

void PeerNamespace::stop(QProcess *process)
{
    if (!process || process->state() == QProcess::NotRunning)
        return;
    process->terminate();
    if (!process->waitForFinished(stopTimeoutMs)) {
        process->kill();
        process->waitForFinished(stopTimeoutMs);
    }
}

VethPair::VethPair(const QString &name, const PeerNamespace &peer) : m_name(name)
{
    if (!peer.isValid()) {
        m_error = u"no peer namespace: "_s % peer.error();
        return;
    }
    m_error = ip(
        {u"link"_s, u"add"_s, name, u"type"_s, u"veth"_s, u"peer"_s, u"name"_s, peerName, u"netns"_s, peer.path()});
    m_created = m_error.isEmpty();
    if (m_error.isEmpty())
        m_error = ip({u"link"_s, u"set"_s, name, u"up"_s});
    if (m_error.isEmpty())
        m_error = peer.ip({u"link"_s, u"set"_s, peerName, u"up"_s});
}

VethPair::~VethPair()
{
    // Either end going takes the other with it.
    if (m_created)
        ip({u"link"_s, u"del"_s, m_name});
}

} // namespace tovrin::test
