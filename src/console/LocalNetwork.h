#pragma once

#include <QObject>
#include <QStringList>
#include <QTimer>

#include <chrono>
#include <functional>

struct ifaddrs;
class QSocketNotifier;

namespace tovrin {

// The machine's own IPv4 addresses on its LAN interfaces: wired ("en", "eth") and wireless ("wl")
// only, so bridges, tunnels and containers are left out. Nothing is cached; every call reads the
// interfaces afresh, and any thread may call it.
class LocalNetwork
{
public:
    LocalNetwork() = delete;

    // Dotted-decimal addresses of interfaces that are up, sorted by interface name in plain text
    // order ("en10" before "en2"); one interface's addresses keep the system's order. Empty when
    // the interfaces cannot be read.
    static QStringList ipv4Addresses();
    // The same, from a list as getifaddrs() returns it.
    static QStringList ipv4Addresses(const ifaddrs *interfaces);
};

// LocalNetwork::ipv4Addresses(), kept current by the kernel's routing notifications (links and
// IPv4 addresses coming and going): while nothing changes, nothing runs. Where the notification
// socket cannot be opened it falls back to reading the list every few seconds.
class LocalNetworkWatch : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QStringList addresses READ addresses NOTIFY addressesChanged)

public:
    // A change comes as a burst of notifications (a link going up brings its addresses and
    // routes); the list is read once the burst has settled this long.
    static constexpr std::chrono::milliseconds settle {100};
    static constexpr std::chrono::milliseconds pollInterval {5000};

    // read lists the addresses; LocalNetwork::ipv4Addresses when empty.
    explicit LocalNetworkWatch(std::function<QStringList()> read = {}, QObject *parent = nullptr);
    ~LocalNetworkWatch() override;

    const QStringList &addresses() const { return m_addresses; }
    // False when polling stands in for notifications.
    bool isNotified() const { return m_notifier != nullptr; }

Q_SIGNALS:
    void addressesChanged();

private:
    void drain();
    void reread();

    int m_socket = -1;
    QSocketNotifier *m_notifier = nullptr;
    std::function<QStringList()> m_read;
    QTimer m_reread;
    QStringList m_addresses;
};

} // namespace tovrin
