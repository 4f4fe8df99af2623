#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QVariantMap>

namespace tovrin {

class KeyboardCapture;

// Follows our own login session through logind (org.freedesktop.login1, the session's Active and
// LockedHint) and keeps the keyboard capture to it: while another session is in front (a user
// switch, the greeter, a text console) every keyboard is let go and the keyboard holds nothing on
// the pad, since the keys typed there are another user's; while ours is locked every key reaches
// the lock screen. Active and unlocked again: the keyboards are taken again. Without logind or a
// system bus nothing changes.
class SessionWatch : public QObject
{
    Q_OBJECT

public:
    // capture outlives this object. bus: the system bus, or a test's.
    SessionWatch(KeyboardCapture &capture, QDBusConnection bus, QObject *parent = nullptr);

    // The session's path once found; empty before and without logind.
    const QString &sessionPath() const { return m_path; }
    bool active() const { return m_active; }
    bool locked() const { return m_locked; }

Q_SIGNALS:
    // Active or LockedHint changed (or were first read).
    void changed();

private Q_SLOTS:
    void onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated);

private:
    void findSession();
    void readProperties();
    void apply(const QVariantMap &properties);

    KeyboardCapture &m_capture;
    QDBusConnection m_bus;
    QString m_path;
    bool m_active = true;
    bool m_locked = false;
};

} // namespace tovrin
