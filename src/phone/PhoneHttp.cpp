#include "PhoneHttp.h"

#include <QStringDecoder>
#include <QStringTokenizer>

namespace tovrin {

QString PhoneHttp::requestPath(QByteArrayView request)
{
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(request);
    if (decode.hasError())
        return QStringLiteral("/");

    QStringView line;
    for (QStringView piece : QStringTokenizer(text, u"\r\n", Qt::SkipEmptyParts)) {
        line = piece;
        break;
    }
    int index = 0;
    for (QStringView word : QStringTokenizer(line, u' ', Qt::SkipEmptyParts)) {
        if (index++ == 1)
            return word.toString();
    }
    return QStringLiteral("/");
}

bool PhoneHttp::servesPage(QStringView path)
{
    return path == u"/" || path.startsWith(u"/?") || path == u"/index.html";
}

QByteArray PhoneHttp::response(QStringView path, QByteArrayView page)
{
    const bool found = servesPage(path);
    const QByteArrayView body = found ? page : QByteArrayView("not found");
    QByteArray bytes;
    bytes.reserve(160 + body.size());
    bytes.append("HTTP/1.1 ")
        .append(found ? "200 OK" : "404 Not Found")
        .append("\r\nContent-Type: ")
        .append(found ? "text/html; charset=utf-8" : "text/plain")
        .append("\r\nContent-Length: ")
        .append(QByteArray::number(body.size()))
        .append("\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n")
        .append(body);
    return bytes;
}

} // namespace tovrin
