/*
 * Holds a copy of another thread's input service, so reading it needs no lock or call across
 * threads. The constructor takes first values in one job on the source's thread, mirrored signals
 * then refresh them, and start() goes the other way.
 */
#include "InputServiceFront.h"

#include "CrossThread.h"

#include <functional>

namespace tovrin {

InputServiceFront::InputServiceFront(InputService &source, QObject *parent) : InputService(parent), m_source(&source)
{
    onThreadOfAndWait(&source, [this, &source] {
        // Read in the same job that connects the mirrors, so no change on this thread falls
        // between the two.
        m_displayName = source.displayName();
        m_enabled = source.enabled();
        m_active = source.active();
        m_summary = source.summary();
        keep(mirror(&source, &InputService::enabledChanged, std::mem_fn(&InputService::enabled), this,
            storeIn(this, &m_enabled, &InputService::enabledChanged)));
        keep(mirror(&source, &InputService::activeChanged, std::mem_fn(&InputService::active), this,
            storeIn(this, &m_active, &InputService::activeChanged)));
        keep(mirror(&source, &InputService::summaryChanged, std::mem_fn(&InputService::summary), this,
            storeIn(this, &m_summary, &InputService::summaryChanged)));
    });
}

InputServiceFront::~InputServiceFront()
{
    for (const QMetaObject::Connection &connection : std::as_const(m_connections))
        disconnect(connection);
}

void InputServiceFront::start()
{
    onSource<InputService>([](InputService &source) { source.start(); });
}

} // namespace tovrin
