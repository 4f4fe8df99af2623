#pragma once

#include "DnsSdPublisher.h"

#include <QByteArray>

#include <memory>

struct AvahiClient;
struct AvahiEntryGroup;

namespace tovrin {

class QtAvahiPoll;

// Advertises through the Avahi daemon over D-Bus, on the Qt event loop. Without a daemon nothing
// is advertised and nothing is reported; a daemon that starts or restarts later gets the service.
// The name is the host name Avahi uses, renamed ("name #2") when another machine has it.
class AvahiPublisher final : public DnsSdPublisher
{
public:
    AvahiPublisher();
    ~AvahiPublisher() override;

    void publish(const QString &type, quint16 port) override;
    QString hostName() const override;

private:
    // Avahi's C callbacks.
    struct Callbacks;
    void connectClient();
    void freeClient();
    void addService(AvahiClient *client);
    void rename();

    std::unique_ptr<QtAvahiPoll> m_poll;
    AvahiClient *m_client = nullptr;
    AvahiEntryGroup *m_group = nullptr;
    QByteArray m_type;
    QByteArray m_name;
    quint16 m_port = 0;
};

} // namespace tovrin
