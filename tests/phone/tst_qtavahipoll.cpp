#include "phone/QtAvahiPoll.h"

#include <QElapsedTimer>
#include <QTest>

#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>

#include <unistd.h>

#include <vector>

using namespace tovrin;

namespace {

struct Pipe
{
    Pipe() { QVERIFY(::pipe(fds) == 0); }
    ~Pipe()
    {
        ::close(fds[0]);
        ::close(fds[1]);
    }
    void put() { QCOMPARE(::write(fds[1], "x", 1), ssize_t(1)); }
    void take()
    {
        char c;
        QCOMPARE(::read(fds[0], &c, 1), ssize_t(1));
    }
    int fds[2] = {-1, -1};
};

// What the callbacks saw, and what they are to do.
struct Log
{
    const AvahiPoll *api = nullptr;
    Pipe *pipe = nullptr;
    std::vector<int> events;
    std::vector<int> eventsInside;
    std::vector<char> fired;
    bool freeInside = false;
    bool rearm = false;
};

void onWatch(AvahiWatch *watch, int, AvahiWatchEvent event, void *userdata)
{
    auto *log = static_cast<Log *>(userdata);
    log->events.push_back(event);
    log->eventsInside.push_back(log->api->watch_get_events(watch));
    if (event & AVAHI_WATCH_IN)
        log->pipe->take();
    if (log->freeInside)
        log->api->watch_free(watch);
}

struct Tagged
{
    Log *log;
    char tag;
};

void onTimeout(AvahiTimeout *timeout, void *userdata)
{
    auto *tagged = static_cast<Tagged *>(userdata);
    Log *log = tagged->log;
    log->fired.push_back(tagged->tag);
    if (log->rearm) {
        log->rearm = false;
        timeval soon;
        log->api->timeout_update(timeout, avahi_elapse_time(&soon, 10, 0));
    } else if (log->freeInside) {
        log->api->timeout_free(timeout);
    }
}

timeval in(int ms)
{
    timeval tv;
    avahi_elapse_time(&tv, unsigned(ms), 0);
    return tv;
}

} // namespace

class TestQtAvahiPoll : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readWatch();
    void writeWatch();
    void freedInsideItsCallback();
    void timeoutsFireInOrder();
    void timeoutUpdates();
    void timeoutFreedInsideItsCallback();
};

void TestQtAvahiPoll::readWatch()
{
    QtAvahiPoll poll;
    Pipe pipe;
    Log log;
    log.api = poll.poll();
    log.pipe = &pipe;
    AvahiWatch *watch = poll.poll()->watch_new(poll.poll(), pipe.fds[0], AVAHI_WATCH_IN, onWatch, &log);

    pipe.put();
    QTRY_COMPARE(log.events.size(), std::size_t(1));
    QCOMPARE(log.events[0], int(AVAHI_WATCH_IN));
    QCOMPARE(log.eventsInside[0], int(AVAHI_WATCH_IN));
    // Outside a callback nothing has happened.
    QCOMPARE(int(poll.poll()->watch_get_events(watch)), 0);

    // Not watching for input: a byte waiting goes unnoticed.
    poll.poll()->watch_update(watch, AvahiWatchEvent(0));
    pipe.put();
    // The byte is in the pipe: a turn of the loop would hand it to a watcher that wanted it.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(log.events.size(), std::size_t(1));
    poll.poll()->watch_update(watch, AVAHI_WATCH_IN);
    QTRY_COMPARE(log.events.size(), std::size_t(2));
    poll.poll()->watch_free(watch);
}

void TestQtAvahiPoll::writeWatch()
{
    QtAvahiPoll poll;
    Pipe pipe;
    Log log;
    log.api = poll.poll();
    log.pipe = &pipe;
    log.freeInside = true;
    // An empty pipe can be written at once.
    poll.poll()->watch_new(poll.poll(), pipe.fds[1], AVAHI_WATCH_OUT, onWatch, &log);
    QTRY_COMPARE(log.events.size(), std::size_t(1));
    QCOMPARE(log.events[0], int(AVAHI_WATCH_OUT));
}

void TestQtAvahiPoll::freedInsideItsCallback()
{
    QtAvahiPoll poll;
    Pipe pipe;
    Log log;
    log.api = poll.poll();
    log.pipe = &pipe;
    log.freeInside = true;
    poll.poll()->watch_new(poll.poll(), pipe.fds[0], AVAHI_WATCH_IN, onWatch, &log);
    pipe.put();
    QTRY_COMPARE(log.events.size(), std::size_t(1));
    // Freed: more input reaches no callback, though a turn of the loop would have delivered it.
    pipe.put();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    QCOMPARE(log.events.size(), std::size_t(1));
}

void TestQtAvahiPoll::timeoutsFireInOrder()
{
    QtAvahiPoll poll;
    Log log;
    log.api = poll.poll();
    Tagged late {&log, 'L'}, early {&log, 'E'}, never {&log, 'N'}, past {&log, 'P'};
    QElapsedTimer clock;
    clock.start();
    const timeval lateTime = in(300);
    const timeval earlyTime = in(50);
    const timeval pastTime = in(0);
    poll.poll()->timeout_new(poll.poll(), &lateTime, onTimeout, &late);
    poll.poll()->timeout_new(poll.poll(), &earlyTime, onTimeout, &early);
    // No time: disabled until updated.
    poll.poll()->timeout_new(poll.poll(), nullptr, onTimeout, &never);
    poll.poll()->timeout_new(poll.poll(), &pastTime, onTimeout, &past);
    QTRY_COMPARE(log.fired.size(), std::size_t(3));
    QCOMPARE(log.fired, (std::vector<char> {'P', 'E', 'L'}));
    QVERIFY(clock.elapsed() >= 299);
    // Each fires once.
    QTest::qWait(200);
    QCOMPARE(log.fired.size(), std::size_t(3));
}

void TestQtAvahiPoll::timeoutUpdates()
{
    QtAvahiPoll poll;
    Log log;
    log.api = poll.poll();
    Tagged cancelled {&log, 'C'}, moved {&log, 'M'};
    const timeval soon = in(50);
    const timeval later = in(5000);
    AvahiTimeout *a = poll.poll()->timeout_new(poll.poll(), &soon, onTimeout, &cancelled);
    AvahiTimeout *b = poll.poll()->timeout_new(poll.poll(), &later, onTimeout, &moved);
    poll.poll()->timeout_update(a, nullptr);
    poll.poll()->timeout_update(b, &soon);
    // Re-armed from inside its callback, it fires once more.
    log.rearm = true;
    QTRY_COMPARE(log.fired.size(), std::size_t(2));
    QCOMPARE(log.fired, (std::vector<char> {'M', 'M'}));
    QTest::qWait(200);
    QCOMPARE(log.fired.size(), std::size_t(2));
    poll.poll()->timeout_free(a);
    poll.poll()->timeout_free(b);
}

void TestQtAvahiPoll::timeoutFreedInsideItsCallback()
{
    QtAvahiPoll poll;
    Log log;
    log.api = poll.poll();
    log.freeInside = true;
    Tagged tagged {&log, 'F'};
    const timeval now = in(0);
    poll.poll()->timeout_new(poll.poll(), &now, onTimeout, &tagged);
    QTRY_COMPARE(log.fired.size(), std::size_t(1));
    QTest::qWait(100);
    QCOMPARE(log.fired.size(), std::size_t(1));
}

QTEST_GUILESS_MAIN(TestQtAvahiPoll)
#include "tst_qtavahipoll.moc"
