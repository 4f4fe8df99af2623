/*
 * Turns the written form of a hardware address into a number and back, and tests that number
 * against registry prefixes. The first byte written lands in the top bits, which is where prefixes
 * are compared.
 */
#include "HardwareAddress.h"

#include <algorithm>

namespace tovrin {

std::optional<HardwareAddress> HardwareAddress::parse(QStringView text)
{
    if (text.size() != 17)
        return std::nullopt;
    const QChar separator = text[2];
    if (separator != u':' && separator != u'-')
        return std::nullopt;
    quint64 bits = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // Index 2, 5, 8, 11 and 14 must repeat the first separator: a mix of ':' and '-' is
        // refused.
        if (i % 3 == 2) {
            if (c != separator)
                return std::nullopt;
            continue;
        }
        const char16_t code = c.unicode();
        int digit = -1;
        if (code >= u'0' && code <= u'9')
            digit = code - u'0';
        else if (code >= u'a' && code <= u'f')
            digit = code - u'a' + 10;
        else if (code >= u'A' && code <= u'F')
            digit = code - u'A' + 10;
        if (digit < 0)
            return std::nullopt;
        bits = bits << 4 | quint64(digit);
    }
    return HardwareAddress(bits);
}

QString HardwareAddress::toString() const
{
    QString text;
    text.reserve(17);
    for (int byte = 5; byte >= 0; --byte) {
        if (byte != 5)
            text += u':';
        text += QString::number((m_bits >> (byte * 8)) & 0xff, 16).rightJustified(2, u'0');
    }
    return text;
}

bool HardwareAddress::inAnyOf(std::span<const Block> blocks) const
{
    return std::any_of(blocks.begin(), blocks.end(), [this](const Block &block) {
        // A 24-bit block compares the address shifted right by 24. The range test comes first, as
        // it keeps the shift between 0 and 47.
        return block.bits > 0 && block.bits <= 48 && m_bits >> (48 - block.bits) == block.prefix;
    });
}

} // namespace tovrin
