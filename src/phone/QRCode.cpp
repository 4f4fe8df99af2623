#include "QRCode.h"

#include <QHash>

#include <qrencode.h>

#include <memory>

namespace tovrin {

namespace {

struct QRcodeFree
{
    void operator()(QRcode *code) const { QRcode_free(code); }
};

QImage render(const QString &text)
{
    const QByteArray bytes = text.toUtf8();
    // Version 0: the smallest symbol that holds the data. encodeData keeps every byte in byte
    // mode; the string variants would pick other modes for runs of digits and capitals.
    const std::unique_ptr<QRcode, QRcodeFree> code(QRcode_encodeData(
        int(bytes.size()), reinterpret_cast<const unsigned char *>(bytes.constData()), 0, QR_ECLEVEL_M));
    if (!code || code->width <= 0)
        return {};

    const int width = code->width;
    QImage modules(width, width, QImage::Format_Grayscale8);
    if (modules.isNull())
        return {};
    for (int y = 0; y < width; ++y) {
        uchar *line = modules.scanLine(y);
        for (int x = 0; x < width; ++x)
            // Bit 0 of each byte is the module's colour; the others only say what the module is for.
            line[x] = (code->data[y * width + x] & 1) ? 0 : 255;
    }
    // Fast transformation is nearest neighbour: every module stays a crisp square.
    return modules.scaled(
        width * QRCode::moduleSize, width * QRCode::moduleSize, Qt::IgnoreAspectRatio, Qt::FastTransformation);
}

} // namespace

QImage QRCode::image(const QString &text)
{
    static QHash<QString, QImage> cache;
    if (const auto found = cache.constFind(text); found != cache.cend())
        return *found;
    QImage made = render(text);
    if (made.isNull())
        return made;
    cache.insert(text, made);
    return made;
}

} // namespace tovrin
