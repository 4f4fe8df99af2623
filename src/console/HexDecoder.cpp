#include "HexDecoder.h"

#include <algorithm>
#include <array>
#include <utility>

namespace tovrin {

namespace {

// 0-15 for a hex digit of either case, 16 for white space, 17 for anything else.
constexpr int space = 16;
constexpr int other = 17;

constexpr auto digitTable = [] {
    std::array<quint8, 256> table {};
    table.fill(other);
    for (int c = '0'; c <= '9'; ++c)
        table[c] = quint8(c - '0');
    for (int c = 'A'; c <= 'F'; ++c)
        table[c] = quint8(c - 'A' + 10);
    for (int c = 'a'; c <= 'f'; ++c)
        table[c] = quint8(c - 'a' + 10);
    for (const char c : {' ', '\t', '\r', '\v', '\f'})
        table[quint8(c)] = space;
    return table;
}();

} // namespace

void HexDecoder::feed(QByteArrayView text)
{
    m_received += text.size();
    if (m_fault != Fault::none)
        return;
    if (m_bytes.capacity() == 0 && !text.isEmpty())
        // Room for what this piece holds and the pieces like it to come, not for the most there
        // may be: a small answer stays small.
        m_bytes.reserve(std::min<qsizetype>(m_maxBytes, std::max<qsizetype>(64 * 1024, text.size() / 2)));
    for (const char c : text) {
        const int digit = digitTable[quint8(c)];
        if (digit == space) {
            m_ended = m_begun;
            continue;
        }
        if (digit == other || m_ended)
            return failWith(Fault::notHex);
        m_begun = true;
        if (m_high < 0) {
            m_high = digit;
            continue;
        }
        if (m_bytes.size() == m_maxBytes)
            return failWith(Fault::tooLong);
        m_bytes.append(char(m_high << 4 | digit));
        m_high = -1;
    }
}

QByteArray HexDecoder::finish()
{
    if (m_fault == Fault::none && m_high >= 0)
        failWith(Fault::oddLength);
    return std::exchange(m_bytes, {});
}

void HexDecoder::failWith(Fault fault)
{
    m_fault = fault;
    // What came so far is no use: give its memory back at once, not when the line ends.
    m_bytes = QByteArray();
    m_high = -1;
}

} // namespace tovrin
