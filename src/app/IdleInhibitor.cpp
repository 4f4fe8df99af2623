#include "IdleInhibitor.h"

#include "AppLog.h"

#include <QCoreApplication>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

using namespace Qt::StringLiterals;

namespace tovrin {

namespace {

const QString portalService = u"org.freedesktop.portal.Desktop"_s;
const QString screenSaverService = u"org.freedesktop.ScreenSaver"_s;
const QString screenSaverPath = u"/org/freedesktop/ScreenSaver"_s;

QString reason()
{
    return QCoreApplication::translate("IdleInhibitor", "正在用 Tovrin 玩游戏");
}

void closePortalRequest(QDBusConnection &bus, const QString &path)
{
    bus.asyncCall(QDBusMessage::createMethodCall(portalService, path, u"org.freedesktop.portal.Request"_s, u"Close"_s));
}

void unInhibitScreenSaver(QDBusConnection &bus, quint32 cookie)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(screenSaverService, screenSaverPath, screenSaverService, u"UnInhibit"_s);
    call << cookie;
    bus.asyncCall(call);
}

} // namespace

bool IdleInhibitor::inPlay(bool linked, bool capturing, int remotes)
{
    return linked && (capturing || remotes > 0);
}

IdleInhibitor::IdleInhibitor(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus))
{ }

IdleInhibitor::~IdleInhibitor()
{
    release();
}

void IdleInhibitor::setWanted(bool wanted)
{
    if (m_wanted == wanted)
        return;
    m_wanted = wanted;
    ++m_ask;
    if (!wanted) {
        release();
        return;
    }
    if (m_bus.isConnected())
        askPortal(m_ask);
}

void IdleInhibitor::askPortal(quint64 ask)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        portalService, u"/org/freedesktop/portal/desktop"_s, u"org.freedesktop.portal.Inhibit"_s, u"Inhibit"_s);
    call << QString() << portalFlags << QVariantMap {{u"reason"_s, reason()}};
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, ask](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<QDBusObjectPath> reply = *w;
        if (reply.isError()) {
            qCDebug(lcApp, "portal: %s; trying the screen saver", qPrintable(reply.error().message()));
            if (ask == m_ask)
                askScreenSaver(ask);
            return;
        }
        if (ask != m_ask) {
            // No longer wanted (or asked anew) meanwhile.
            closePortalRequest(m_bus, reply.value().path());
            return;
        }
        m_portalRequest = reply.value().path();
        setHolder(Holder::portal);
    });
}

void IdleInhibitor::askScreenSaver(quint64 ask)
{
    QDBusMessage call
        = QDBusMessage::createMethodCall(screenSaverService, screenSaverPath, screenSaverService, u"Inhibit"_s);
    call << u"Tovrin"_s << reason();
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, ask](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<quint32> reply = *w;
        if (reply.isError()) {
            // Neither service: the desktop will blank as it likes; nothing to report.
            qCDebug(lcApp, "screen saver: %s", qPrintable(reply.error().message()));
            return;
        }
        if (ask != m_ask) {
            unInhibitScreenSaver(m_bus, reply.value());
            return;
        }
        m_cookie = reply.value();
        setHolder(Holder::screenSaver);
    });
}

void IdleInhibitor::release()
{
    switch (m_holder) {
    case Holder::portal:
        closePortalRequest(m_bus, std::exchange(m_portalRequest, {}));
        break;
    case Holder::screenSaver:
        unInhibitScreenSaver(m_bus, std::exchange(m_cookie, 0));
        break;
    case Holder::none:
        return;
    }
    setHolder(Holder::none);
}

void IdleInhibitor::setHolder(Holder holder)
{
    if (m_holder == holder)
        return;
    m_holder = holder;
    Q_EMIT holderChanged();
}

} // namespace tovrin
