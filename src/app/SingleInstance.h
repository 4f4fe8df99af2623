#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QVariantMap>

namespace tovrin {

class AppActions;

// One Tovrin per user session. The first process owns the application's name on the session bus
// and answers org.freedesktop.Application there (what launchers, "gapplication" and D-Bus
// activation call); a later launch asks it to show its window and ends before taking any port.
// Without a session bus every process runs alone.
class SingleInstance : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Application")

public:
    // The desktop file's name, the bus name, the icon's name and the AppStream ID.
    static constexpr QLatin1StringView applicationId {"com.ostrelle.Tovrin"};
    // Where callers of org.freedesktop.Application look: the ID with its dots as slashes.
    static constexpr QLatin1StringView objectPath {"/com/ostrelle/Tovrin"};
    // How long a second launch waits for the first to answer before giving up.
    static constexpr int forwardTimeoutMs = 5000;

    enum class Role : quint8 {
        // This process owns the name and answers requests once serve() is called.
        primary,
        // Another process owns it and has shown its window: this one ends.
        secondary,
        // No session bus, or it refused us: run without one.
        alone,
    };

    explicit SingleInstance(QDBusConnection bus, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Takes the name, or hands this launch to its owner with the launcher's startup ID and
    // activation token from the environment, so that the owner may raise its window.
    Role claim();
    // Requests run these actions from now on; actions outlives this object.
    void serve(AppActions &actions);

    // org.freedesktop.Application
public Q_SLOTS:
    void Activate(const QVariantMap &platformData);
    void Open(const QStringList &uris, const QVariantMap &platformData);
    void ActivateAction(const QString &name, const QVariantList &parameter, const QVariantMap &platformData);

private:
    void run(const QString &action, const QVariantMap &platformData);

    QDBusConnection m_bus;
    AppActions *m_actions = nullptr;
    bool m_registered = false;
};

} // namespace tovrin
