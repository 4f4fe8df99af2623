#include "QtAvahiPoll.h"

#include <QSocketNotifier>
#include <QTimer>

#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>

#include <limits>

// Avahi declares these two and leaves their definition to the main loop it runs on.
struct AvahiWatch : QObject
{
    AvahiWatch(int socket, AvahiWatchCallback onEvent, void *data, QObject *owner)
        : QObject(owner),
          fd(socket),
          read(socket, QSocketNotifier::Read, this),
          write(socket, QSocketNotifier::Write, this),
          callback(onEvent),
          userdata(data)
    {
        QObject::connect(&read, &QSocketNotifier::activated, this, [this] { dispatch(AVAHI_WATCH_IN); });
        QObject::connect(&write, &QSocketNotifier::activated, this, [this] { dispatch(AVAHI_WATCH_OUT); });
    }

    void setEvents(AvahiWatchEvent events)
    {
        read.setEnabled(callback && (events & AVAHI_WATCH_IN));
        write.setEnabled(callback && (events & AVAHI_WATCH_OUT));
    }

    void dispatch(AvahiWatchEvent event)
    {
        if (!callback)
            return;
        happened = event;
        callback(this, fd, event, userdata);
        // Still alive even if the callback freed it: freeing only schedules the deletion.
        happened = AvahiWatchEvent(0);
    }

    const int fd;
    QSocketNotifier read;
    QSocketNotifier write;
    AvahiWatchCallback callback;
    void *userdata;
    AvahiWatchEvent happened = AvahiWatchEvent(0);
};

struct AvahiTimeout : QObject
{
    AvahiTimeout(AvahiTimeoutCallback onTimeout, void *data, QObject *owner)
        : QObject(owner), callback(onTimeout), userdata(data)
    {
        timer.setSingleShot(true);
        timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&timer, &QTimer::timeout, this, [this] {
            if (this->callback)
                this->callback(this, this->userdata);
        });
    }

    void setDeadline(const struct timeval *tv)
    {
        if (!tv || !callback) {
            timer.stop();
            return;
        }
        // avahi_age is how long ago tv was: negative for a time still to come. Round up, so the
        // callback never runs before its time.
        const AvahiUsec age = avahi_age(tv);
        const AvahiUsec wait = age >= 0 ? 0 : (-age + 999) / 1000;
        timer.start(int(std::min<AvahiUsec>(wait, std::numeric_limits<int>::max())));
    }

    QTimer timer;
    AvahiTimeoutCallback callback;
    void *userdata;
};

namespace tovrin {

namespace {

QObject *ownerOf(const AvahiPoll *api)
{
    return static_cast<QObject *>(api->userdata);
}

AvahiWatch *watchNew(const AvahiPoll *api, int fd, AvahiWatchEvent events, AvahiWatchCallback callback, void *userdata)
{
    auto *watch = new AvahiWatch(fd, callback, userdata, ownerOf(api));
    watch->setEvents(events);
    return watch;
}

void watchUpdate(AvahiWatch *watch, AvahiWatchEvent events)
{
    watch->setEvents(events);
}

AvahiWatchEvent watchGetEvents(AvahiWatch *watch)
{
    return watch->happened;
}

void watchFree(AvahiWatch *watch)
{
    // Avahi may free a watch from inside its own callback: silence it now, delete it later.
    watch->callback = nullptr;
    watch->setEvents(AvahiWatchEvent(0));
    watch->deleteLater();
}

AvahiTimeout *timeoutNew(const AvahiPoll *api, const struct timeval *tv, AvahiTimeoutCallback callback, void *userdata)
{
    auto *timeout = new AvahiTimeout(callback, userdata, ownerOf(api));
    timeout->setDeadline(tv);
    return timeout;
}

void timeoutUpdate(AvahiTimeout *timeout, const struct timeval *tv)
{
    timeout->setDeadline(tv);
}

void timeoutFree(AvahiTimeout *timeout)
{
    timeout->callback = nullptr;
    timeout->timer.stop();
    timeout->deleteLater();
}

} // namespace

QtAvahiPoll::QtAvahiPoll() : m_poll(std::make_unique<AvahiPoll>())
{
    m_poll->userdata = &m_owner;
    m_poll->watch_new = watchNew;
    m_poll->watch_update = watchUpdate;
    m_poll->watch_get_events = watchGetEvents;
    m_poll->watch_free = watchFree;
    m_poll->timeout_new = timeoutNew;
    m_poll->timeout_update = timeoutUpdate;
    m_poll->timeout_free = timeoutFree;
}

QtAvahiPoll::~QtAvahiPoll() = default;

} // namespace tovrin
