#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace tovrin::test {

// Moves the process into a network namespace of its own with only loopback, up: nothing it does
// afterwards can reach the machine's real interfaces. Call first thing in main(), before any
// thread starts (a thread keeps the namespace it was started in). Returns why not, or nothing.
QString enterOwnNetworkNamespace();
// What enterOwnNetworkNamespace() returned, or a note that it was never called.
QString ownNetworkNamespaceProblem();

// Runs `ip` with args in this process's namespace, or in the one netnsFd refers to, for at most
// ten seconds. Returns ip's complaint, or nothing once it has succeeded.
QString ip(const QStringList &args, int netnsFd = -1);

// A second network namespace, held by a file descriptor: it has no name under /run/netns that a
// crash could leave behind, and it goes with its last process. Programs started in it are killed
// when it goes, and when the test process dies.
class PeerNamespace
{
public:
    PeerNamespace();
    ~PeerNamespace();
    PeerNamespace(const PeerNamespace &) = delete;
    PeerNamespace &operator=(const PeerNamespace &) = delete;

    bool isValid() const { return m_fd >= 0; }
    const QString &error() const { return m_error; }
    // For `ip link ... netns PATH`.
    QString path() const;
    QString ip(const QStringList &args) const { return test::ip(args, m_fd); }

    // Starts program inside, output merged, and waits up to five seconds for readyText in its
    // output. Returns nullptr on failure, with the reason in error().
    QProcess *start(const QString &program, const QStringList &args, QByteArrayView readyText);
    // Terminates it and waits for it to go.
    void stop(QProcess *process);

private:
    int m_fd = -1;
    QString m_error;
    std::vector<std::unique_ptr<QProcess>> m_processes;
};

// A veth pair: `name` here, "peer0" in the peer namespace, both up, no addresses. The pair is
// deleted on destruction.
class VethPair
{
public:
    VethPair(const QString &name, const PeerNamespace &peer);
    ~VethPair();
    VethPair(const VethPair &) = delete;
    VethPair &operator=(const VethPair &) = delete;

    static constexpr QLatin1StringView peerName {"peer0"};

    bool isValid() const { return m_error.isEmpty(); }
    const QString &error() const { return m_error; }

private:
    QString m_name;
    QString m_error;
    bool m_created = false;
};

} // namespace tovrin::test
