// A hex answer cut into reads at arbitrary places: what comes out must not depend on where the
// reads were cut, must never pass the cap, and must be exactly the digits' bytes when it is clean.
#include "FuzzCheck.h"

#include "console/HexDecoder.h"

#include <cstddef>
#include <cstdint>

using tovrin::HexDecoder;

namespace {

struct Result
{
    QByteArray bytes;
    HexDecoder::Fault fault;
    qsizetype received;
};

Result decode(QByteArrayView text, qsizetype maxBytes, const std::uint8_t *readSizes, std::size_t readSizeCount)
{
    HexDecoder decoder(maxBytes);
    qsizetype offset = 0;
    for (std::size_t read = 0; offset < text.size(); ++read) {
        const std::uint8_t size = readSizeCount ? readSizes[read % readSizeCount] : 0;
        const qsizetype wanted = readSizeCount ? 1 + size % 64 : text.size();
        const QByteArrayView chunk = text.sliced(offset, qMin(wanted, text.size() - offset));
        offset += chunk.size();
        // An empty read now and then, as a read that brought only the line end leaves one.
        if (size & 0x80)
            decoder.feed({});
        decoder.feed(chunk);
    }
    QByteArray bytes = decoder.finish();
    return {bytes, decoder.fault(), decoder.received()};
}

} // namespace

// Byte 0: the cap (0 to 255 bytes). Byte 1: how many of the following bytes give read sizes (0 to
// 7, 1 to 64 bytes each, used in turn; the top bit adds an empty read before it). The rest is the
// line.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype maxBytes = data[0];
    const std::size_t readSizeCount = qMin<std::size_t>(data[1] % 8, size - 2);
    const QByteArrayView text(data + 2 + readSizeCount, qsizetype(size - 2 - readSizeCount));

    const Result whole = decode(text, maxBytes, nullptr, 0);
    const Result pieces = decode(text, maxBytes, data + 2, readSizeCount);
    TOVRIN_FUZZ_CHECK(whole.bytes == pieces.bytes && whole.fault == pieces.fault);
    TOVRIN_FUZZ_CHECK(whole.received == text.size() && pieces.received == text.size());
    TOVRIN_FUZZ_CHECK(whole.bytes.size() <= maxBytes);
    TOVRIN_FUZZ_CHECK(whole.fault == HexDecoder::Fault::none || whole.bytes.isEmpty());
    if (whole.fault == HexDecoder::Fault::none)
        TOVRIN_FUZZ_CHECK(whole.bytes == QByteArray::fromHex(text.trimmed().toByteArray()));
    return 0;
}
