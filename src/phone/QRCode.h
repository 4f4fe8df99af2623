#pragma once

#include <QImage>
#include <QString>

namespace tovrin {

// The QR code of a short text, in practice the phone address, for the phone card to show.
class QRCode
{
public:
    QRCode() = delete;

    // The UTF-8 bytes of text in byte mode at error-correction level M, the smallest version that
    // holds them, each module 8 x 8 pixels, dark on light, with no quiet zone: whoever shows it
    // puts it on a light background with a margin. Made once per text and kept for the life of
    // the process; null when the text does not fit in a QR code. GUI thread only.
    static QImage image(const QString &text);

    static constexpr int moduleSize = 8;
};

} // namespace tovrin
