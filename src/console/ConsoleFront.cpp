#include "ConsoleFront.h"

#include "model/CrossThread.h"

#include <functional>

namespace tovrin {

ConsoleFront::ConsoleFront(SysBotBase &session, QObject *parent) : QObject(parent), m_session(&session)
{
    onThreadOfAndWait(&session, [this, &session] {
        m_status = session.status();
        m_version = session.version();
        m_host = session.host();
        m_enabled = session.enabled();
        m_timers = session.timers();
        m_connections = {
            mirror(&session, &SysBotBase::statusChanged, std::mem_fn(&SysBotBase::status), this,
                storeIn(this, &m_status, &ConsoleFront::statusChanged)),
            mirror(&session, &SysBotBase::versionChanged, std::mem_fn(&SysBotBase::version), this,
                storeIn(this, &m_version, &ConsoleFront::versionChanged)),
            mirror(&session, &SysBotBase::hostChanged, std::mem_fn(&SysBotBase::host), this,
                storeIn(this, &m_host, &ConsoleFront::hostChanged)),
            mirror(&session, &SysBotBase::enabledChanged, std::mem_fn(&SysBotBase::enabled), this,
                storeIn(this, &m_enabled, &ConsoleFront::enabledChanged)),
            QObject::connect(
                &session, &SysBotBase::heartbeatAnswered, &session,
                [this](std::chrono::microseconds roundTrip) {
                    onThreadOf(this, [this, roundTrip] { Q_EMIT heartbeatAnswered(roundTrip); });
                },
                Qt::DirectConnection),
            QObject::connect(
                &session, &SysBotBase::failed, &session,
                [this](Failure failure, bool answered) {
                    onThreadOf(this, [this, failure, answered] { Q_EMIT failed(failure, answered); });
                },
                Qt::DirectConnection),
            QObject::connect(
                &session, &SysBotBase::firstAnswer, &session,
                [this] { onThreadOf(this, [this] { Q_EMIT firstAnswer(); }); }, Qt::DirectConnection),
        };
    });
}

ConsoleFront::~ConsoleFront()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
}

template<typename Function> void ConsoleFront::onSession(Function &&fn)
{
    if (SysBotBase *session = m_session.data())
        onThreadOf(session, [session, fn = std::forward<Function>(fn)] { fn(*session); });
}

void ConsoleFront::setHost(const QString &host)
{
    onSession([host](SysBotBase &session) { session.setHost(host); });
}

void ConsoleFront::setEnabled(bool enabled)
{
    onSession([enabled](SysBotBase &session) { session.setEnabled(enabled); });
}

void ConsoleFront::connect()
{
    onSession([](SysBotBase &session) { session.connect(); });
}

void ConsoleFront::restart()
{
    onSession([](SysBotBase &session) { session.restart(); });
}

} // namespace tovrin
