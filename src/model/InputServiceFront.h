#pragma once

#include "InputService.h"

#include <QList>
#include <QMetaObject>

namespace tovrin {

// A source of input that lives on another thread (the input path's), as the window's thread sees
// it: its name, switch, activity and tray line, copied as they change. start() starts the source
// on its own thread. On the source's own thread it follows at once.
class InputServiceFront : public InputService
{
    Q_OBJECT

public:
    // Waits until the source's thread has read the source. The source must be destroyed after the
    // front, or on its own thread's end before it.
    explicit InputServiceFront(InputService &source, QObject *parent = nullptr);
    ~InputServiceFront() override;

    void start() override;
    QString displayName() const override { return m_displayName; }
    bool enabled() const override { return m_enabled; }
    bool active() const override { return m_active; }
    QString summary() const override { return m_summary; }

protected:
    // Runs fn with the source on its thread, in order with everything else sent there.
    template<typename Source, typename Function> void onSource(Function &&fn);
    // Set up on the source's thread, where the source may be read: the derived fronts' copies.
    // Their connections are dropped with the front.
    void keep(QMetaObject::Connection connection) { m_connections.append(connection); }
    InputService *source() const { return m_source; }

private:
    InputService *m_source;
    QString m_displayName;
    bool m_enabled = false;
    bool m_active = false;
    QString m_summary;
    QList<QMetaObject::Connection> m_connections;
};

template<typename Source, typename Function> void InputServiceFront::onSource(Function &&fn)
{
    QMetaObject::invokeMethod(
        m_source, [source = static_cast<Source *>(m_source), fn = std::forward<Function>(fn)] { fn(*source); },
        Qt::AutoConnection);
}

} // namespace tovrin
