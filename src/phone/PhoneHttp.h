#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

namespace tovrin {

// The phone page's HTTP side, free of sockets: which path a request asks for and the one response
// it gets. Only the request line is ever looked at.
class PhoneHttp
{
public:
    PhoneHttp() = delete;

    // The second word of the first non-empty line (lines end in CR LF, words are split at spaces);
    // "/" when there is no second word, the bytes are empty or not valid UTF-8.
    static QString requestPath(QByteArrayView request);
    // "/", anything starting "/?", and "/index.html".
    static bool servesPage(QStringView path);
    // The whole response for a path: the page or a 404, headers and body in one piece.
    static QByteArray response(QStringView path, QByteArrayView page);
};

} // namespace tovrin
