#include "PhoneDoctor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QHostAddress>
#include <QNetworkInterface>

#include <algorithm>
#include <memory>

namespace tovrin {

namespace {

const QString firewalldService = QStringLiteral("org.fedoraproject.FirewallD1");
const QString firewalldPath = QStringLiteral("/org/fedoraproject/FirewallD1");

// The small configuration files read here; a huge one is not one of them.
QByteArray readSmall(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(256 * 1024);
}

// "8787:8788/tcp" for neighbours, "8787/tcp" alone.
QStringList portSpans(const QList<quint16> &ports, QChar rangeMark)
{
    QList<quint16> sorted = ports;
    std::sort(sorted.begin(), sorted.end());
    QStringList spans;
    for (qsizetype i = 0; i < sorted.size();) {
        qsizetype j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1)
            ++j;
        spans << (i == j ? QString::number(sorted[i])
                         : QString::number(sorted[i]) + rangeMark + QString::number(sorted[j]));
        i = j + 1;
    }
    return spans;
}

bool valueIs(const QByteArray &text, QByteArrayView key, std::initializer_list<QByteArrayView> accepted)
{
    for (QByteArray line : text.split('\n')) {
        line = line.trimmed();
        if (!line.startsWith(key) || line.size() <= key.size() || line[key.size()] != '=')
            continue;
        QByteArray value = line.mid(key.size() + 1).trimmed();
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\''))
            value = value.mid(1, value.size() - 2);
        value = value.toLower();
        return std::any_of(accepted.begin(), accepted.end(), [&](QByteArrayView v) { return value == v; });
    }
    return false;
}

// Whether a ufw port field ("8787", "8787:8788", "80,8787", "any") takes in port.
bool portFieldHas(QByteArrayView field, quint16 port)
{
    if (field == "any")
        return true;
    for (const QByteArray &part : field.toByteArray().split(',')) {
        const qsizetype colon = part.indexOf(':');
        bool ok1 = false;
        bool ok2 = false;
        const uint low = (colon < 0 ? part : part.left(colon)).toUInt(&ok1);
        const uint high = colon < 0 ? low : part.mid(colon + 1).toUInt(&ok2);
        if (ok1 && (colon < 0 || ok2) && low <= port && port <= high)
            return true;
    }
    return false;
}

} // namespace

PhoneDoctor::PhoneDoctor(QDBusConnection systemBus, Paths paths, QObject *parent)
    : QObject(parent), m_bus(std::move(systemBus)), m_paths(std::move(paths))
{ }

void PhoneDoctor::check(const QList<quint16> &ports)
{
    ++m_check;
    m_ports = ports;
    checkUfw();
    if (m_firewall == Firewall::none)
        checkFirewalld();
}

void PhoneDoctor::phoneSeen()
{
    if (std::exchange(m_phoneSeen, true))
        return;
    Q_EMIT changed();
}

void PhoneDoctor::setOfferedHost(const QString &host)
{
    const QHostAddress address(host);
    const bool gone = !address.isNull() && !QNetworkInterface::allAddresses().contains(address);
    if (gone == m_hostGone)
        return;
    m_hostGone = gone;
    Q_EMIT changed();
}

bool PhoneDoctor::ufwEnabled(const QByteArray &conf)
{
    return valueIs(conf, "ENABLED", {"yes"});
}

bool PhoneDoctor::ufwAcceptsByDefault(const QByteArray &defaults)
{
    return valueIs(defaults, "DEFAULT_INPUT_POLICY", {"accept"});
}

PhoneDoctor::Verdict PhoneDoctor::ufwAllows(const QByteArray &rules, const QList<quint16> &ports)
{
    if (rules.isEmpty())
        return Verdict::unknown;
    // "### tuple ### allow tcp 8787 0.0.0.0/0 any 0.0.0.0/0 in": action, protocol, port, then the
    // rest; the direction comes last.
    QList<quint16> open;
    for (const QByteArray &line : rules.split('\n')) {
        if (!line.startsWith("### tuple ###"))
            continue;
        const QList<QByteArray> words = line.mid(13).simplified().split(' ');
        if (words.size() < 7 || words[0] != "allow" || words.last() != "in")
            continue;
        if (words[1] != "tcp" && words[1] != "any")
            continue;
        for (quint16 port : ports) {
            if (portFieldHas(words[2], port) && !open.contains(port))
                open << port;
        }
    }
    return open.size() == ports.size() ? Verdict::allowed : Verdict::blocked;
}

QString PhoneDoctor::ufwCommand(const QList<quint16> &ports)
{
    QStringList commands;
    for (const QString &span : portSpans(ports, u':'))
        commands << QStringLiteral("sudo ufw allow %1/tcp").arg(span);
    return commands.join(QStringLiteral(" && "));
}

QString PhoneDoctor::firewalldCommand(const QString &zone, const QList<quint16> &ports)
{
    QString command = QStringLiteral("sudo firewall-cmd --permanent");
    if (!zone.isEmpty())
        command += QStringLiteral(" --zone=") + zone;
    for (const QString &span : portSpans(ports, u'-'))
        command += QStringLiteral(" --add-port=%1/tcp").arg(span);
    return command + QStringLiteral(" && sudo firewall-cmd --reload");
}

void PhoneDoctor::checkUfw()
{
    if (!ufwEnabled(readSmall(m_paths.ufwConf)))
        return set(Firewall::none, Verdict::unknown);
    if (ufwAcceptsByDefault(readSmall(m_paths.ufwDefaults)))
        return set(Firewall::ufw, Verdict::allowed);
    set(Firewall::ufw, ufwAllows(readSmall(m_paths.ufwRules), m_ports));
}

void PhoneDoctor::checkFirewalld()
{
    if (!m_bus.isConnected())
        return;
    const quint64 check = m_check;
    // Queries are open to every user; an absent service is simply no firewalld.
    const QDBusMessage zoneCall = QDBusMessage::createMethodCall(
        firewalldService, firewalldPath, firewalldService, QStringLiteral("getDefaultZone"));
    auto *zoneWatch = new QDBusPendingCallWatcher(m_bus.asyncCall(zoneCall, 5000), this);
    connect(zoneWatch, &QDBusPendingCallWatcher::finished, this, [this, check](QDBusPendingCallWatcher *watch) {
        watch->deleteLater();
        const QDBusPendingReply<QString> zone = *watch;
        if (check != m_check || zone.isError())
            return;
        const QString name = zone.value();
        // The verdict is known once every port has been asked about.
        auto open = std::make_shared<int>(0);
        auto asked = std::make_shared<int>(0);
        for (quint16 port : m_ports) {
            QDBusMessage query = QDBusMessage::createMethodCall(firewalldService, firewalldPath,
                firewalldService + QStringLiteral(".zone"), QStringLiteral("queryPort"));
            query << name << QString::number(port) << QStringLiteral("tcp");
            auto *portWatch = new QDBusPendingCallWatcher(m_bus.asyncCall(query, 5000), this);
            connect(portWatch, &QDBusPendingCallWatcher::finished, this,
                [this, check, name, open, asked](QDBusPendingCallWatcher *w) {
                    w->deleteLater();
                    const QDBusPendingReply<bool> reply = *w;
                    if (check != m_check)
                        return;
                    ++*asked;
                    if (!reply.isError() && reply.value())
                        ++*open;
                    if (*asked < m_ports.size())
                        return;
                    set(Firewall::firewalld, *open == m_ports.size() ? Verdict::allowed : Verdict::blocked, name);
                });
        }
    });
}

void PhoneDoctor::set(Firewall firewall, Verdict verdict, const QString &zone)
{
    if (firewall == m_firewall && verdict == m_verdict && zone == m_zone)
        return;
    m_firewall = firewall;
    m_verdict = verdict;
    m_zone = zone;
    Q_EMIT changed();
}

QString PhoneDoctor::command() const
{
    if (m_verdict == Verdict::allowed)
        return {};
    switch (m_firewall) {
    case Firewall::ufw:
        return ufwCommand(m_ports);
    case Firewall::firewalld:
        return firewalldCommand(m_zone, m_ports);
    case Firewall::none:
        break;
    }
    return {};
}

QString PhoneDoctor::advice() const
{
    if (m_phoneSeen)
        return {};
    QStringList numbers;
    for (quint16 port : m_ports)
        numbers << QString::number(port);
    const QString ports = numbers.join(QStringLiteral(" / "));
    if (m_hostGone)
        return tr("二维码里的地址已经不是这台电脑的了（网络变了）：重启 Tovrin，再扫新的二维码");
    const QString name = m_firewall == Firewall::ufw ? QStringLiteral("ufw") : QStringLiteral("firewalld");
    if (m_firewall != Firewall::none && m_verdict == Verdict::blocked)
        return tr("防火墙（%1）挡住了手机：在终端运行下面的命令，打开端口 %2").arg(name, ports);
    if (m_firewall != Firewall::none && m_verdict == Verdict::unknown)
        return tr("防火墙（%1）开着，可能挡住了手机：如果手机打不开页面，在终端运行下面的命令，打开端口 %2")
            .arg(name, ports);
    return tr("如果手机打不开页面：这台电脑上没有挡住它的东西，可能是 Wi-Fi "
              "把设备隔开了（访客网络常见）。换一个网络，或在路由器里关掉“AP 隔离”");
}

QString PhoneDoctor::reportText() const
{
    QString firewall;
    switch (m_firewall) {
    case Firewall::none:
        firewall = QStringLiteral("none found (ufw inactive, no firewalld)");
        break;
    case Firewall::ufw:
        firewall = QStringLiteral("ufw active");
        break;
    case Firewall::firewalld:
        firewall = QStringLiteral("firewalld active, zone ") + m_zone;
        break;
    }
    if (m_firewall != Firewall::none) {
        firewall += m_verdict == Verdict::allowed ? QStringLiteral(", ports allowed")
            : m_verdict == Verdict::blocked       ? QStringLiteral(", ports not allowed")
                                                  : QStringLiteral(", rules not readable");
    }
    QString text = QStringLiteral("Firewall: ") + firewall + u'\n';
    if (const QString open = command(); !open.isEmpty())
        text += QStringLiteral("Command to open the ports: ") + open + u'\n';
    if (m_hostGone)
        text += QStringLiteral("The address offered to phones is no longer this computer's\n");
    return text;
}

} // namespace tovrin
