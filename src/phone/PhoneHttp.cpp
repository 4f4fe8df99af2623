#include "PhoneHttp.h"

#include <QStringDecoder>
#include <QStringTokenizer>

#include <algorithm>

namespace tovrin {

namespace {

QByteArray head(QByteArrayView status, QByteArrayView type, qsizetype length, QByteArrayView extra = {})
{
    QByteArray bytes;
    bytes.reserve(192);
    bytes.append("HTTP/1.1 ")
        .append(status)
        .append("\r\nContent-Type: ")
        .append(type)
        .append("\r\nContent-Length: ")
        .append(QByteArray::number(length))
        .append("\r\nCache-Control: no-store\r\n")
        .append(extra)
        .append("Connection: close\r\n\r\n");
    return bytes;
}

QByteArray plain(QByteArrayView status, QByteArrayView body)
{
    return head(status, "text/plain", body.size()).append(body);
}

} // namespace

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

std::optional<QString> PhoneHttp::requestHost(QByteArrayView request)
{
    QStringDecoder decode(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decode(request);
    if (decode.hasError())
        return std::nullopt;

    std::optional<QString> host;
    bool requestLine = true;
    qsizetype start = 0;
    // Only lines whose end came: a cut one could be a shorter name than the one sent.
    for (qsizetype end = text.indexOf(u'\n'); end >= 0; start = end + 1, end = text.indexOf(u'\n', start)) {
        QStringView line = QStringView(text).sliced(start, end - start);
        if (line.endsWith(u'\r'))
            line.chop(1);
        if (requestLine) {
            // Empty lines before the request line are skipped, as for the path.
            requestLine = line.isEmpty();
            continue;
        }
        if (line.isEmpty())
            break;
        if (line.startsWith(u' ') || line.startsWith(u'\t'))
            return std::nullopt;
        const qsizetype colon = line.indexOf(u':');
        if (colon < 0 || line.first(colon).compare(u"host", Qt::CaseInsensitive) != 0)
            continue;
        if (host)
            return std::nullopt;
        QStringView value = line.sliced(colon + 1);
        while (!value.isEmpty() && (value.front() == u' ' || value.front() == u'\t'))
            value = value.sliced(1);
        while (!value.isEmpty() && (value.back() == u' ' || value.back() == u'\t'))
            value.chop(1);
        // No control character belongs in a host: a lone CR, a NUL, a tab inside.
        if (std::any_of(
                value.cbegin(), value.cend(), [](QChar c) { return c.unicode() < 0x20 || c.unicode() == 0x7f; }))
            return std::nullopt;
        host = value.toString();
    }
    return host;
}

bool PhoneHttp::servesPage(QStringView path)
{
    return path == u"/" || path.startsWith(u"/?") || path == u"/index.html";
}

bool PhoneHttp::servesScreen(QStringView path)
{
    return path == u"/screen.jpg" || path.startsWith(u"/screen.jpg?");
}

QByteArray PhoneHttp::response(QStringView path, QByteArrayView page)
{
    if (!servesPage(path))
        return notFound();
    return head("200 OK", "text/html; charset=utf-8", page.size()).append(page);
}

QByteArray PhoneHttp::screenHead(qsizetype bytes, qint64 ageMs)
{
    const QByteArray age = "X-Frame-Age: " + QByteArray::number(ageMs) + "\r\n";
    return head("200 OK", "image/jpeg", bytes, age);
}

QByteArray PhoneHttp::notFound()
{
    return plain("404 Not Found", "not found");
}

QByteArray PhoneHttp::forbidden()
{
    return plain("403 Forbidden", "forbidden");
}

} // namespace tovrin
