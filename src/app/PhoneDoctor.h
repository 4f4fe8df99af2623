#pragma once

#include <QDBusConnection>
#include <QList>
#include <QObject>
#include <QString>

#include <optional>

namespace tovrin {

// Where ufw keeps its state.
struct FirewallFiles
{
    QString ufwConf = QStringLiteral("/etc/ufw/ufw.conf");
    QString ufwDefaults = QStringLiteral("/etc/default/ufw");
    // Root's alone on most systems: then the verdict is unknown.
    QString ufwRules = QStringLiteral("/etc/ufw/user.rules");
};

// What on this computer may keep phones from the page, looked at while no phone has ever
// connected: an active firewall (ufw from its files, firewalld over the system bus; read only,
// never changed here) and whether the address in the QR code is still this computer's. With no
// local cause left, the Wi-Fi itself may keep its devices apart (client isolation).
class PhoneDoctor : public QObject
{
    Q_OBJECT
    // What to do, for the phone card; empty once a phone has connected.
    Q_PROPERTY(QString advice READ advice NOTIFY changed)
    // The exact command that opens the ports for the active firewall; empty when none is needed.
    Q_PROPERTY(QString command READ command NOTIFY changed)

public:
    enum class Firewall : quint8 { none, ufw, firewalld };
    // Whether the firewall's rules let the ports in, as far as they can be read without root.
    enum class Verdict : quint8 { unknown, allowed, blocked };

    using Paths = FirewallFiles;

    PhoneDoctor(QDBusConnection systemBus, Paths paths = {}, QObject *parent = nullptr);

    // Looks at what keeps phones from ports (the page's, then the WebSocket's); firewalld answers
    // later.
    void check(const QList<quint16> &ports);
    // A phone connected: nothing is in the way.
    void phoneSeen();
    // The host in the QR code; checked against this computer's addresses.
    void setOfferedHost(const QString &host);

    Firewall firewall() const { return m_firewall; }
    Verdict verdict() const { return m_verdict; }
    QString advice() const;
    QString command() const;
    // Plain lines for a report.
    QString reportText() const;

    // Pure rules, on the files' contents.
    static bool ufwEnabled(const QByteArray &conf);
    static bool ufwAcceptsByDefault(const QByteArray &defaults);
    static Verdict ufwAllows(const QByteArray &rules, const QList<quint16> &ports);
    static QString ufwCommand(const QList<quint16> &ports);
    static QString firewalldCommand(const QString &zone, const QList<quint16> &ports);

Q_SIGNALS:
    void changed();

private:
    void checkUfw();
    void checkFirewalld();
    void set(Firewall firewall, Verdict verdict, const QString &zone = {});

    QDBusConnection m_bus;
    QList<quint16> m_ports;
    const Paths m_paths;
    Firewall m_firewall = Firewall::none;
    Verdict m_verdict = Verdict::unknown;
    QString m_zone;
    bool m_phoneSeen = false;
    // The offered host is not among this computer's addresses.
    bool m_hostGone = false;
    quint64 m_check = 0;
};

} // namespace tovrin
