#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

namespace tovrin {

// Keeps the screen from blanking, locking and the computer from suspending while a game is played:
// swallowed keys never reach the compositor, and phones and game controllers never count as its
// input, so to the desktop a game looks like an idle computer, and a suspend would drop the
// console link. Asks the desktop portal (org.freedesktop.portal.Inhibit, idle and suspend), else
// the older org.freedesktop.ScreenSaver; lets go as soon as it is no longer wanted. Without a
// session bus or either service it does nothing, quietly.
class IdleInhibitor : public QObject
{
    Q_OBJECT

public:
    enum class Holder : quint8 { none, portal, screenSaver };
    Q_ENUM(Holder)

    // The portal's flags: suspend and idle.
    static constexpr quint32 portalFlags = 4 | 8;

    // Whether a game is being played: linked, and a source in play (keyboard capture on, or
    // remotes: phones connected plus game controllers attached and in use).
    static bool inPlay(bool linked, bool capturing, int remotes);

    // bus: the session bus, or a test's.
    explicit IdleInhibitor(QDBusConnection bus, QObject *parent = nullptr);
    // Lets go.
    ~IdleInhibitor() override;

    void setWanted(bool wanted);
    bool wanted() const { return m_wanted; }
    // Who holds the inhibition now.
    Holder holder() const { return m_holder; }

Q_SIGNALS:
    void holderChanged();

private:
    void askPortal(quint64 ask);
    void askScreenSaver(quint64 ask);
    void release();
    void setHolder(Holder holder);

    QDBusConnection m_bus;
    bool m_wanted = false;
    // Each setWanted(true) asks anew; answers to an older ask are let go at once.
    quint64 m_ask = 0;
    Holder m_holder = Holder::none;
    QString m_portalRequest;
    quint32 m_cookie = 0;
};

} // namespace tovrin
