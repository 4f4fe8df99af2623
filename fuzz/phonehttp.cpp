// The first read of an HTTP connection, as a phone (or anything else on the LAN) sends it: the path
// taken from it, and the response built for that path.
#include "FuzzCheck.h"

#include "phone/PhoneHttp.h"

#include <QStringDecoder>

#include <cstddef>
#include <cstdint>

using namespace tovrin;
using namespace Qt::StringLiterals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView request(data, qsizetype(size));
    const QString path = PhoneHttp::requestPath(request);
    TOVRIN_FUZZ_CHECK(!path.isEmpty());
    TOVRIN_FUZZ_CHECK(!path.contains(u' ') && !path.contains(u"\r\n"));
    if (path != u"/") {
        // Anything but the fallback is a word of the request itself.
        QStringDecoder decode(QStringDecoder::Utf8);
        const QString text = decode(request);
        TOVRIN_FUZZ_CHECK(!decode.hasError() && text.contains(path));
    }

    const QByteArray page = "<p>page</p>"_ba;
    const QByteArray response = PhoneHttp::response(path, page);
    const qsizetype headerEnd = response.indexOf("\r\n\r\n");
    TOVRIN_FUZZ_CHECK(headerEnd > 0);
    const QByteArray body = response.sliced(headerEnd + 4);
    TOVRIN_FUZZ_CHECK(body == (PhoneHttp::servesPage(path) ? page : "not found"_ba));
    const QByteArray length = "\r\nContent-Length: "_ba + QByteArray::number(body.size());
    TOVRIN_FUZZ_CHECK(response.first(headerEnd).contains(length));
    return 0;
}
