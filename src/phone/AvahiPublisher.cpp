#include "AvahiPublisher.h"

#include "QtAvahiPoll.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>

namespace tovrin {

struct AvahiPublisher::Callbacks
{
    static void client(AvahiClient *client, AvahiClientState state, void *self);
    static void group(AvahiEntryGroup *group, AvahiEntryGroupState state, void *self);
};

AvahiPublisher::AvahiPublisher() : m_poll(std::make_unique<QtAvahiPoll>())
{ }

AvahiPublisher::~AvahiPublisher()
{
    // The client's watches and timeouts belong to the poll, so the client goes first.
    freeClient();
}

void AvahiPublisher::publish(const QString &type, quint16 port)
{
    if (m_client)
        return;
    m_type = type.toUtf8();
    m_port = port;
    connectClient();
}

void AvahiPublisher::connectClient()
{
    int error = 0;
    // NO_FAIL: with no daemon yet the client waits for one instead of failing. Without a system
    // bus at all it still fails, and then there is simply no advertisement.
    m_client = avahi_client_new(m_poll->poll(), AVAHI_CLIENT_NO_FAIL, &Callbacks::client, this, &error);
}

void AvahiPublisher::freeClient()
{
    // Freeing the client frees its entry groups too.
    m_group = nullptr;
    if (m_client)
        avahi_client_free(m_client);
    m_client = nullptr;
}

void AvahiPublisher::Callbacks::client(AvahiClient *client, AvahiClientState state, void *self)
{
    auto *publisher = static_cast<AvahiPublisher *>(self);
    switch (state) {
    case AVAHI_CLIENT_S_RUNNING:
        publisher->addService(client);
        break;
    case AVAHI_CLIENT_S_COLLISION:
    case AVAHI_CLIENT_S_REGISTERING:
        // The host name is changing: withdraw, and add again once the server runs.
        if (publisher->m_group)
            avahi_entry_group_reset(publisher->m_group);
        break;
    case AVAHI_CLIENT_FAILURE:
        // The daemon went away (or restarted): start over and wait for the next one. Avahi allows
        // freeing the client from its own callback. Any other failure ends the advertisement.
        if (avahi_client_errno(client) == AVAHI_ERR_DISCONNECTED) {
            publisher->freeClient();
            publisher->connectClient();
        }
        break;
    case AVAHI_CLIENT_CONNECTING:
        break;
    }
}

QString AvahiPublisher::hostName() const
{
    const char *host = m_client ? avahi_client_get_host_name(m_client) : nullptr;
    return host ? QString::fromUtf8(host) : QString();
}

void AvahiPublisher::addService(AvahiClient *client)
{
    // Called from within avahi_client_new() too, before m_client is set: use the client given.
    if (!m_group) {
        m_group = avahi_entry_group_new(client, &Callbacks::group, this);
        if (!m_group)
            return;
    }
    if (!avahi_entry_group_is_empty(m_group))
        return;
    if (m_name.isEmpty()) {
        const char *host = avahi_client_get_host_name(client);
        if (!host)
            return;
        m_name = host;
    }
    for (int attempt = 0; attempt < 16; ++attempt) {
        const int added = avahi_entry_group_add_service_strlst(m_group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC,
            AvahiPublishFlags(0), m_name.constData(), m_type.constData(), nullptr, nullptr, m_port, nullptr);
        if (added == AVAHI_ERR_COLLISION) {
            rename();
            continue;
        }
        if (added == AVAHI_OK)
            avahi_entry_group_commit(m_group);
        return;
    }
}

void AvahiPublisher::Callbacks::group(AvahiEntryGroup *group, AvahiEntryGroupState state, void *self)
{
    auto *publisher = static_cast<AvahiPublisher *>(self);
    if (state != AVAHI_ENTRY_GROUP_COLLISION)
        return;
    // Another machine on the network already uses the name.
    publisher->rename();
    avahi_entry_group_reset(group);
    publisher->addService(avahi_entry_group_get_client(group));
}

void AvahiPublisher::rename()
{
    char *next = avahi_alternative_service_name(m_name.constData());
    if (next)
        m_name = next;
    avahi_free(next);
}

} // namespace tovrin
