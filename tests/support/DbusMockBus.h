#pragma once

#include "SessionBus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QList>
#include <QProcess>
#include <QString>
#include <QVariantList>

#include <memory>

namespace tovrin::test {

// A private D-Bus daemon started for one test, with python3-dbusmock services on it: never the
// machine's buses, and no service activation (the daemon knows no service files), so a service
// the test did not start is simply absent. Everything it started is stopped by its PID when it
// goes.
class DbusMockBus
{
public:
    DbusMockBus();
    ~DbusMockBus();

    DbusMockBus(const DbusMockBus &) = delete;
    DbusMockBus &operator=(const DbusMockBus &) = delete;

    // Empty when the bus runs; else why not (for QSKIP).
    const QString &problem() const { return m_problem; }
    const QString &address() const { return m_bus.address(); }
    // The test's own connection to it.
    QDBusConnection connection() const { return m_connection; }

    // python3 -m dbusmock with a template (system-bus templates take this bus for the system bus);
    // returns once service is on the bus. False (and problem() says why) otherwise.
    bool startTemplate(const QString &name, const QString &service);
    // A bare mock: service owning path with interface, methods added later.
    bool startMock(const QString &service, const QString &path, const QString &interface);

    // org.freedesktop.DBus.Mock.method(arguments) on path of service; the reply.
    QDBusMessage mock(
        const QString &service, const QString &path, const QString &method, const QVariantList &arguments = {}) const;
    // The methods called on path so far, by name, in order (Mock.GetCalls).
    QStringList calls(const QString &service, const QString &path) const;
    // The arguments of each call of method on path, in order.
    QList<QVariantList> callArguments(const QString &service, const QString &path, const QString &method) const;

    // Runs the event loop until the bus daemon has answered a call sent on bus now: the daemon
    // answers in order, so every answer to a call sent before it has been handled by then, that
    // of a service the bus does not have included. False when no answer came in time.
    static bool roundTrip(const QDBusConnection &bus, int timeoutMs = 5000);

private:
    bool startPython(const QStringList &arguments, const QString &service);

    // No service files: a service the test did not start is simply absent.
    SessionBus m_bus;
    QDBusConnection m_connection {QString()};
    QString m_problem;
    std::vector<std::unique_ptr<QProcess>> m_mocks;
};

} // namespace tovrin::test
