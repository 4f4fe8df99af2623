// The console's reply stream, cut into reads at arbitrary places: the lines that come out must not
// depend on where the reads were cut, and a line feed that never comes must not grow the buffer.
#include "FuzzCheck.h"

#include "console/LineFramer.h"

#include <QList>

#include <cstddef>
#include <cstdint>

using tovrin::LineFramer;

namespace {

// What the framer promises for the whole stream at once: every complete line, cut to its first
// maxPartial bytes, decoded and trimmed.
QList<QString> expectedLines(QByteArrayView stream, qsizetype maxPartial)
{
    QList<QString> lines;
    qsizetype start = 0;
    for (qsizetype end = stream.indexOf('\n'); end >= 0; end = stream.indexOf('\n', start)) {
        const QByteArrayView line = stream.sliced(start, end - start);
        lines.append(QString::fromUtf8(line.first(qMin(line.size(), maxPartial))).trimmed());
        start = end + 1;
    }
    return lines;
}

} // namespace

// Byte 0: the cap (1 to 64 bytes, so that long lines are common). Byte 1: how many of the following
// bytes give read sizes (0 to 7, 1 to 32 bytes each, used in turn). The rest is the stream.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 2)
        return 0;
    const qsizetype maxPartial = 1 + data[0] % 64;
    const std::size_t readSizeCount = qMin<std::size_t>(data[1] % 8, size - 2);
    const std::uint8_t *readSizes = data + 2;
    const QByteArrayView stream(data + 2 + readSizeCount, qsizetype(size - 2 - readSizeCount));

    LineFramer framer(maxPartial);
    QList<QString> lines;
    qsizetype offset = 0;
    for (std::size_t read = 0; offset < stream.size(); ++read) {
        const qsizetype wanted = readSizeCount ? 1 + readSizes[read % readSizeCount] % 32 : stream.size();
        const QByteArrayView chunk = stream.sliced(offset, qMin(wanted, stream.size() - offset));
        offset += chunk.size();

        framer.append(chunk);
        TOVRIN_FUZZ_CHECK(framer.buffered() <= maxPartial + chunk.size());
        while (const std::optional<QString> line = framer.next())
            lines.append(*line);
        TOVRIN_FUZZ_CHECK(framer.buffered() <= maxPartial);
    }
    TOVRIN_FUZZ_CHECK(lines == expectedLines(stream, maxPartial));

    framer.clear();
    TOVRIN_FUZZ_CHECK(framer.buffered() == 0 && !framer.next());
    return 0;
}
