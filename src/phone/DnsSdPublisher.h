#pragma once

#include <QString>

namespace tovrin {

// Advertises a listener on the local network by DNS-SD, under the machine's name, with no domain
// and no TXT record. Failures are never reported: without an advertisement phones still work from
// the address in the QR code.
class DnsSdPublisher
{
public:
    virtual ~DnsSdPublisher() = default;

    // Keeps the service advertised until the publisher is destroyed. Called at most once.
    virtual void publish(const QString &type, quint16 port) = 0;
    // The machine's name on the local network ("name" of "name.local"); empty while unknown.
    virtual QString hostName() const { return {}; }

protected:
    DnsSdPublisher() = default;
    DnsSdPublisher(const DnsSdPublisher &) = delete;
    DnsSdPublisher &operator=(const DnsSdPublisher &) = delete;
};

// Advertises nothing: for tests, which must never announce anything on a real network.
class NullDnsSdPublisher final : public DnsSdPublisher
{
public:
    void publish(const QString &, quint16) override { }
};

} // namespace tovrin
