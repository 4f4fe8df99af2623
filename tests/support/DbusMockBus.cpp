/*
 * Runs python3-dbusmock processes against a private bus and reads back over D-Bus which calls they
 * received. Both public ways to start a mock end in startPython(), which returns once the service
 * name is on the bus; mock() then sends control calls, and callArguments() decodes the recorded
 * ones, also for calls(). The first failure stays in m_problem and makes later starts return false
 * at once.
 */
#include "DbusMockBus.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusPendingCallWatcher>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace tovrin::test {

namespace {

// Debian's python3-dbusmock is installed for the system's Python, whatever python3 is first on
// the path.
const QString python = u"/usr/bin/python3"_s;
constexpr int startWait = 10000;
const QString mockInterface = u"org.freedesktop.DBus.Mock"_s;

// Asks with SIGTERM first and kills only after three seconds, so one stubborn mock can hold up the
// destructor for about six seconds at worst.
void stop(QProcess &process)
{
    if (process.state() == QProcess::NotRunning)
        return;
    process.terminate();
    if (!process.waitForFinished(3000)) {
        process.kill();
        process.waitForFinished(3000);
    }
}

} // namespace

DbusMockBus::DbusMockBus()
{
    if (!m_bus.isValid()) {
        m_problem = m_bus.error();
        return;
    }
    m_connection = m_bus.connect();
    if (!m_connection.isConnected())
        m_problem = u"cannot connect to the test bus: "_s + m_connection.lastError().message();
}

DbusMockBus::~DbusMockBus()
{
    // Before the bus they are on.
    for (const auto &mock : m_mocks)
        stop(*mock);
}

bool DbusMockBus::startTemplate(const QString &name, const QString &service)
{
    return startPython({u"-m"_s, u"dbusmock"_s, u"--template"_s, name}, service);
}

bool DbusMockBus::startMock(const QString &service, const QString &path, const QString &interface)
{
    return startPython({u"-m"_s, u"dbusmock"_s, service, path, interface}, service);
}

bool DbusMockBus::startPython(const QStringList &arguments, const QString &service)
{
    if (!m_problem.isEmpty())
        return false;
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Both addresses lead to the private bus, so a mock lands there whether its template asks for
    // the system or the session bus.
    environment.insert(u"DBUS_SYSTEM_BUS_ADDRESS"_s, m_bus.address());
    environment.insert(u"DBUS_SESSION_BUS_ADDRESS"_s, m_bus.address());
    process->setProcessEnvironment(environment);
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->start(python, arguments);
    QProcess &started = *process;
    // Stored before the wait, so the destructor also stops a mock that never got its name. The
    // reference taken above stays good because only the owning pointer moves, not the QProcess.
    m_mocks.push_back(std::move(process));
    const QDBusConnection bus = connection();
    for (QDeadlineTimer deadline(startWait); !deadline.hasExpired(); QThread::msleep(50)) {
        if (bus.interface()->isServiceRegistered(service))
            return true;
        if (started.state() == QProcess::NotRunning)
            break;
    }
    // Lets QProcess collect pending output before readAll(). With the channels merged, a Python
    // traceback on stderr ends up in the problem text.
    started.waitForFinished(100);
    m_problem = u"python3-dbusmock did not start %1: %2"_s.arg(service, QString::fromUtf8(started.readAll()));
    return false;
}

QDBusMessage DbusMockBus::mock(
    const QString &service, const QString &path, const QString &method, const QVariantList &arguments) const
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, mockInterface, method);
    call.setArguments(arguments);
    return connection().call(call);
}

// With an empty method, each entry holds just the call's name, which is what calls() relies on.
// After A("x") and B(), asking for "B" gives one empty list, while asking for "" gives {"A"} and
// {"B"}. A failed GetCalls gives an empty result, the same as no calls.
QList<QVariantList> DbusMockBus::callArguments(const QString &service, const QString &path, const QString &method) const
{
    // GetCalls: a(tsav), (time, method, arguments).
    QList<QVariantList> result;
    const QDBusMessage reply = mock(service, path, u"GetCalls"_s);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return result;
    // Const matters: it selects the reading overloads of beginStructure() and endArray() instead
    // of the writing ones.
    const QDBusArgument calls = reply.arguments().first().value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
        quint64 time = 0;
        QString name;
        QVariantList arguments;
        calls.beginStructure();
        calls >> time >> name;
        // Arguments are unpacked even for calls of other methods, since the reader has to pass
        // them to reach the next structure.
        calls.beginArray();
        while (!calls.atEnd()) {
            QDBusVariant argument;
            calls >> argument;
            arguments.append(argument.variant());
        }
        calls.endArray();
        calls.endStructure();
        if (method.isEmpty() || name == method)
            result.append(method.isEmpty() ? QVariantList {name} : arguments);
    }
    calls.endArray();
    return result;
}

bool DbusMockBus::roundTrip(const QDBusConnection &bus, int timeoutMs)
{
    const QDBusMessage call = QDBusMessage::createMethodCall(
        u"org.freedesktop.DBus"_s, u"/org/freedesktop/DBus"_s, u"org.freedesktop.DBus"_s, u"GetId"_s);
    QDBusPendingCallWatcher watcher(bus.asyncCall(call));
    // Answers reach this thread in the order they came; this one's comes after those before it.
    bool answered = false;
    QEventLoop loop;
    QObject::connect(&watcher, &QDBusPendingCallWatcher::finished, &loop, [&] {
        answered = !watcher.isError();
        loop.quit();
    });
    // The loop is the timer's context, so a timeout still pending after an early answer dies with
    // the loop.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return answered;
}

QStringList DbusMockBus::calls(const QString &service, const QString &path) const
{
    QStringList names;
    for (const QVariantList &call : callArguments(service, path, {}))
        names.append(call.first().toString());
    return names;
}

} // namespace tovrin::test
