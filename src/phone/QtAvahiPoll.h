#pragma once

#include <QObject>

#include <memory>

struct AvahiPoll;

namespace tovrin {

// Avahi's main-loop interface on the Qt event loop: watches become QSocketNotifiers and timeouts
// QTimers, all on the thread that creates this object. Whatever Avahi still holds is freed with
// it, so free the Avahi client first.
class QtAvahiPoll
{
public:
    QtAvahiPoll();
    ~QtAvahiPoll();
    QtAvahiPoll(const QtAvahiPoll &) = delete;
    QtAvahiPoll &operator=(const QtAvahiPoll &) = delete;

    const AvahiPoll *poll() const { return m_poll.get(); }

private:
    // Parent of every watch and timeout, so none outlives this object.
    QObject m_owner;
    std::unique_ptr<AvahiPoll> m_poll;
};

} // namespace tovrin
