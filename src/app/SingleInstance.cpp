#include "SingleInstance.h"

#include "AppLog.h"

#include "AppActions.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

namespace tovrin {

namespace {

constexpr QLatin1StringView interfaceName {"org.freedesktop.Application"};

// What a launcher hands to the process it starts, passed on the way GApplication does.
QVariantMap launchPlatformData()
{
    QVariantMap data;
    if (const QString id = qEnvironmentVariable("DESKTOP_STARTUP_ID"); !id.isEmpty())
        data.insert(QStringLiteral("desktop-startup-id"), id);
    if (const QString token = qEnvironmentVariable("XDG_ACTIVATION_TOKEN"); !token.isEmpty())
        data.insert(QStringLiteral("activation-token"), token);
    return data;
}

// A Wayland compositor raises a window only for a token from the launch that asked for it; Qt
// spends XDG_ACTIVATION_TOKEN on the next activation request.
void adoptPlatformData(const QVariantMap &data)
{
    const QByteArray token = data.value(QStringLiteral("activation-token")).toString().toUtf8();
    if (!token.isEmpty())
        qputenv("XDG_ACTIVATION_TOKEN", token);
}

} // namespace

SingleInstance::SingleInstance(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{ }

SingleInstance::~SingleInstance()
{
    if (!m_registered)
        return;
    m_bus.unregisterObject(objectPath);
    m_bus.unregisterService(applicationId);
}

SingleInstance::Role SingleInstance::claim()
{
    if (!m_bus.isConnected() || !m_bus.interface())
        return Role::alone;

    // The object is there before the name, so a caller that sees the name finds the object too.
    if (!m_bus.registerObject(objectPath, this, QDBusConnection::ExportAllSlots)) {
        qCWarning(lcApp, "Could not export %s on the session bus: running alone.", objectPath.data());
        return Role::alone;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = m_bus.interface()->registerService(
        applicationId, QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        m_registered = true;
        return Role::primary;
    }
    m_bus.unregisterObject(objectPath);
    if (!reply.isValid()) {
        qCWarning(lcApp, "Could not take %s on the session bus (%s): running alone.", applicationId.data(),
            qPrintable(reply.error().message()));
        return Role::alone;
    }

    QDBusMessage activate
        = QDBusMessage::createMethodCall(applicationId, objectPath, interfaceName, QStringLiteral("Activate"));
    activate << launchPlatformData();
    const QDBusMessage answer = m_bus.call(activate, QDBus::Block, forwardTimeoutMs);
    if (answer.type() == QDBusMessage::ErrorMessage) {
        // The owner is stuck, or ended meanwhile: a Tovrin of its own serves the user better than
        // none (if a stuck one holds the ports, the cards say so).
        qCWarning(lcApp, "Tovrin is already running but did not answer (%s): running alone.",
            qPrintable(answer.errorMessage()));
        return Role::alone;
    }
    return Role::secondary;
}

void SingleInstance::serve(AppActions &actions)
{
    m_actions = &actions;
}

void SingleInstance::Activate(const QVariantMap &platformData)
{
    run(QStringLiteral("show"), platformData);
}

void SingleInstance::Open(const QStringList &, const QVariantMap &platformData)
{
    // Tovrin opens no files: opening is showing the window.
    run(QStringLiteral("show"), platformData);
}

void SingleInstance::ActivateAction(const QString &name, const QVariantList &, const QVariantMap &platformData)
{
    if (!AppActions::names().contains(name)) {
        sendErrorReply(QDBusError::InvalidArgs,
            QStringLiteral("No action \"%1\"; Tovrin has: %2").arg(name, AppActions::names().join(u", ")));
        return;
    }
    run(name, platformData);
}

void SingleInstance::run(const QString &action, const QVariantMap &platformData)
{
    // Requests are delivered by the event loop, which runs only after serve().
    if (!m_actions) {
        qCWarning(lcApp, "A request for \"%s\" came before the application was ready.", qPrintable(action));
        return;
    }
    adoptPlatformData(platformData);
    m_actions->trigger(action);
}

} // namespace tovrin
