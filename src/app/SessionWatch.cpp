#include "SessionWatch.h"

#include "AppLog.h"

#include "keyboard/KeyboardCapture.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString login1 = u"org.freedesktop.login1"_s;
const QString sessionInterface = u"org.freedesktop.login1.Session"_s;
const QString propertiesInterface = u"org.freedesktop.DBus.Properties"_s;

} // namespace

SessionWatch::SessionWatch(KeyboardCapture &capture, QDBusConnection bus, QObject *parent)
    : QObject(parent), m_capture(capture), m_bus(std::move(bus))
{
    if (m_bus.isConnected())
        findSession();
}

void SessionWatch::findSession()
{
    // "auto": the session this process belongs to, or else its user's graphical session (desktop
    // programs started by systemd --user live outside the session's own scope).
    QDBusMessage call = QDBusMessage::createMethodCall(
        login1, u"/org/freedesktop/login1"_s, u"org.freedesktop.login1.Manager"_s, u"GetSession"_s);
    call << u"auto"_s;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            // No logind, or no session of ours (an SSH login): nothing to follow.
            qCInfo(lcApp, "no login session to follow: %s", qPrintable(reply.error().message()));
            return;
        }
        m_path = reply.value().path();
        // Listen first, then read: a change in between is not lost.
        m_bus.connect(login1, m_path, propertiesInterface, u"PropertiesChanged"_s, this,
            SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
        readProperties();
    });
}

void SessionWatch::readProperties()
{
    QDBusMessage call = QDBusMessage::createMethodCall(login1, m_path, propertiesInterface, u"GetAll"_s);
    call << sessionInterface;
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QVariantMap> reply = *w;
        if (reply.isError()) {
            qCInfo(lcApp, "cannot read the login session: %s", qPrintable(reply.error().message()));
            return;
        }
        apply(reply.value());
    });
}

void SessionWatch::onPropertiesChanged(
    const QString &interface, const QVariantMap &changed, const QStringList &invalidated)
{
    if (interface != sessionInterface)
        return;
    if (invalidated.contains(u"Active"_s) || invalidated.contains(u"LockedHint"_s))
        readProperties();
    apply(changed);
}

void SessionWatch::apply(const QVariantMap &properties)
{
    if (!properties.contains(u"Active"_s) && !properties.contains(u"LockedHint"_s))
        return;
    m_active = properties.value(u"Active"_s, m_active).toBool();
    m_locked = properties.value(u"LockedHint"_s, m_locked).toBool();
    m_capture.setPaused(KeyboardCapture::Pause::sessionInactive, !m_active);
    m_capture.setPaused(KeyboardCapture::Pause::sessionLocked, m_locked);
    Q_EMIT changed();
}

} // namespace tovrin
