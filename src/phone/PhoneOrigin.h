#pragma once

#include <QHostAddress>
#include <QStringList>
#include <QStringView>

namespace tovrin {

// Whether a request comes from our own phone page, free of sockets: only the page we serve may
// play or see the screen, not any web site open in a browser on this computer or on the LAN.
class PhoneOrigin
{
public:
    PhoneOrigin() = delete;

    // `origin` is the handshake's Origin header, empty when it had none (not a browser);
    // `local` the address the connection arrived at; `ownNames` this computer's names (host
    // name, DNS-SD name, each also with ".local"), compared without case.
    static bool accepts(QStringView origin, const QHostAddress &local, quint16 httpPort, const QStringList &ownNames);
    // The same rule for an HTTP request's Host header ("host" or "host:port"), which every browser
    // sends: a site whose name was pointed at this machine (DNS rebinding) names itself there. None
    // or an empty one is refused.
    static bool acceptsHost(QStringView host, const QHostAddress &local, quint16 httpPort, const QStringList &ownNames);
    // An IPv4 peer on a dual-stack listener shows up as ::ffff:a.b.c.d; this gives a.b.c.d.
    static QHostAddress plain(const QHostAddress &address);
};

} // namespace tovrin
