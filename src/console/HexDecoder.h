#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace tovrin {

// One answer of hex digits (a JPEG the console sends as text), decoded as its pieces arrive,
// wherever the reads cut it: the text itself is never held, so a screenshot of up to 1 MiB of hex
// costs only its bytes. White space may lead or trail the digits, as a line's "\r" does.
class HexDecoder
{
public:
    enum class Fault : quint8 {
        none,
        // A character that is neither a hex digit nor white space at either end: not an answer of
        // this kind (an error message, a garbled line).
        notHex,
        // An odd number of digits: cut short, or garbled.
        oddLength,
        // More bytes than the answer may have.
        tooLong,
    };

    explicit HexDecoder(qsizetype maxBytes) : m_maxBytes(maxBytes) { }

    // The next piece of the line, without its line feed.
    void feed(QByteArrayView text);
    // The line ended: the bytes, empty after a fault.
    QByteArray finish();

    Fault fault() const { return m_fault; }
    // Characters fed so far, the ignored ones included.
    qsizetype received() const { return m_received; }

private:
    void failWith(Fault fault);

    qsizetype m_maxBytes;
    QByteArray m_bytes;
    Fault m_fault = Fault::none;
    qsizetype m_received = 0;
    // The high half of a byte whose low half is still to come; -1 between bytes.
    int m_high = -1;
    // Digits have begun, and then ended at white space: only white space may follow.
    bool m_begun = false;
    bool m_ended = false;
};

} // namespace tovrin
