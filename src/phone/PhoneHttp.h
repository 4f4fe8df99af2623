#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <optional>

namespace tovrin {

// The phone page's HTTP side, free of sockets: which path a request asks for, the host it names
// and the responses it may get. Only the request line and the Host header are ever looked at.
class PhoneHttp
{
public:
    PhoneHttp() = delete;

    // The second word of the first non-empty line (lines end in CR LF, words are split at spaces);
    // "/" when there is no second word, the bytes are empty or not valid UTF-8.
    static QString requestPath(QByteArrayView request);
    // The Host header's value, spaces and tabs around it removed; its name in any case, lines
    // ending in CR LF or LF alone. Nothing when the bytes are not valid UTF-8, when the head has
    // no Host line whose end was read, more than one, a folded line (one starting with a space or
    // tab) or a value with a control character: a host we cannot be sure of is no host.
    static std::optional<QString> requestHost(QByteArrayView request);
    // "/", anything starting "/?", and "/index.html".
    static bool servesPage(QStringView path);
    // "/screen.jpg", with or without a query.
    static bool servesScreen(QStringView path);
    // The whole response for a path: the page or a 404, headers and body in one piece.
    static QByteArray response(QStringView path, QByteArrayView page);
    // The head of the screen's response, its body (`bytes` of JPEG) to follow. `ageMs`: how long
    // ago the picture came, which the phone cannot tell by itself.
    static QByteArray screenHead(qsizetype bytes, qint64 ageMs);
    // 404 with "not found", 403 with "forbidden", each whole.
    static QByteArray notFound();
    static QByteArray forbidden();
};

} // namespace tovrin
