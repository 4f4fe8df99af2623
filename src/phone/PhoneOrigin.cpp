#include "PhoneOrigin.h"

#include <QUrl>

#include <algorithm>

namespace tovrin {

namespace {

// The page is loaded from our HTTP port: at the numeric address the phone then opens its
// WebSocket to, or by one of this computer's own names (typed from DNS-SD or the router's list).
// Any other name is refused: a stranger's DNS can point a name at this machine.
bool isOurPage(const QUrl &url, const QHostAddress &local, quint16 httpPort, const QStringList &ownNames)
{
    if (!url.isValid() || url.scheme() != u"http" || url.port(80) != httpPort || !url.userInfo().isEmpty())
        return false;
    const QString host = url.host();
    if (host == u"localhost")
        return PhoneOrigin::plain(local).isLoopback();
    const QHostAddress asked(host);
    if (!asked.isNull())
        return PhoneOrigin::plain(asked) == PhoneOrigin::plain(local);
    return std::any_of(ownNames.cbegin(), ownNames.cend(),
        [&](const QString &name) { return !name.isEmpty() && name.compare(host, Qt::CaseInsensitive) == 0; });
}

} // namespace

bool PhoneOrigin::accepts(QStringView origin, const QHostAddress &local, quint16 httpPort, const QStringList &ownNames)
{
    // Browsers always send an Origin; programs need not, and cannot be told apart from a phone.
    if (origin.isEmpty())
        return true;
    return isOurPage(QUrl(origin.toString(), QUrl::StrictMode), local, httpPort, ownNames);
}

bool PhoneOrigin::acceptsHost(
    QStringView host, const QHostAddress &local, quint16 httpPort, const QStringList &ownNames)
{
    // Nothing but a host and a port: whatever would make a URL of more (a path, user info, a
    // query) is not a Host header of ours.
    if (host.isEmpty() || std::any_of(host.cbegin(), host.cend(), [](QChar c) {
            return c == u'/' || c == u'\\' || c == u'@' || c == u'?' || c == u'#' || c.isSpace();
        }))
        return false;
    return isOurPage(QUrl(u"http://" + host.toString(), QUrl::StrictMode), local, httpPort, ownNames);
}

QHostAddress PhoneOrigin::plain(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

} // namespace tovrin
