#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace tovrin::test {

// A private D-Bus session bus for one test: a dbus-daemon started here, listening on a socket in a
// temporary directory, never the machine's own buses. With serviceDir it activates the services
// described there, started with daemonEnvironment. The daemon is stopped by its PID on destruction.
class SessionBus
{
public:
    explicit SessionBus(const QString &serviceDir = {},
        const QProcessEnvironment &daemonEnvironment = QProcessEnvironment::systemEnvironment());
    ~SessionBus();
    SessionBus(const SessionBus &) = delete;
    SessionBus &operator=(const SessionBus &) = delete;

    bool isValid() const { return !m_address.isEmpty(); }
    const QString &error() const { return m_error; }
    // For DBUS_SESSION_BUS_ADDRESS.
    const QString &address() const { return m_address; }

    // A new connection of this process to the bus; closed when the bus object goes.
    QDBusConnection connect();
    // environment with DBUS_SESSION_BUS_ADDRESS pointing here.
    QProcessEnvironment environmentFor(QProcessEnvironment environment) const;

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_error;
    QStringList m_connections;
};

// An address where no bus listens: a process given it runs without a session bus.
QString noSessionBus();

} // namespace tovrin::test
