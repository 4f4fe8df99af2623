#pragma once

#include <QString>
#include <QStringView>

#include <optional>
#include <span>

namespace tovrin {

// A 48-bit Ethernet or Wi-Fi hardware address, as the neighbour table lists it.
class HardwareAddress
{
public:
    // A block of the IEEE registry: the address's top bits (24, 28 or 36 of them).
    struct Block
    {
        quint64 prefix = 0;
        int bits = 24;
    };
    // The blocks registered to the console's maker, from ieee-data at build time.
    static const std::span<const Block> consoleMakerBlocks;

    HardwareAddress() = default;
    explicit HardwareAddress(quint64 bits) : m_bits(bits & 0xffff'ffff'ffffull) { }

    // "98:e8:fa:12:34:56", either case, ':' or '-' between the six bytes; nothing else.
    static std::optional<HardwareAddress> parse(QStringView text);

    quint64 bits() const { return m_bits; }
    // 00:00:00:00:00:00, what the table shows for a neighbour not yet resolved.
    bool isNull() const { return m_bits == 0; }
    // Lower case, colons: "98:e8:fa:12:34:56".
    QString toString() const;
    // In a block the maker registered.
    bool fromConsoleMaker() const { return inAnyOf(consoleMakerBlocks); }
    bool inAnyOf(std::span<const Block> blocks) const;

    friend bool operator==(HardwareAddress, HardwareAddress) = default;

private:
    quint64 m_bits = 0;
};

} // namespace tovrin
