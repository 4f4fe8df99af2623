#include "PhoneOrigin.h"

#include <QUrl>

#include <algorithm>

namespace tovrin {

bool PhoneOrigin::accepts(QStringView origin, const QHostAddress &local, quint16 httpPort, const QStringList &ownNames)
{
    // Browsers always send an Origin; programs need not, and cannot be told apart from a phone.
    if (origin.isEmpty())
        return true;
    // The page is loaded from our HTTP port: at the numeric address the phone then opens its
    // WebSocket to, or by one of this computer's own names (typed from DNS-SD or the router's
    // list). Any other name is refused: a stranger's DNS can point a name at this machine.
    const QUrl url(origin.toString(), QUrl::StrictMode);
    if (!url.isValid() || url.scheme() != u"http" || url.port(80) != httpPort || !url.userInfo().isEmpty())
        return false;
    const QString host = url.host();
    if (host == u"localhost")
        return plain(local).isLoopback();
    const QHostAddress asked(host);
    if (!asked.isNull())
        return plain(asked) == plain(local);
    return std::any_of(ownNames.cbegin(), ownNames.cend(),
        [&](const QString &name) { return !name.isEmpty() && name.compare(host, Qt::CaseInsensitive) == 0; });
}

QHostAddress PhoneOrigin::plain(const QHostAddress &address)
{
    bool isV4 = false;
    const quint32 v4 = address.toIPv4Address(&isV4);
    return isV4 ? QHostAddress(v4) : address;
}

} // namespace tovrin
