#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tovrin {

// Splits the console's reply stream into lines: each ends at "\n", and comes out with surrounding
// white space (the "\r" of a CRLF line included) trimmed, as UTF-8 text or as its bytes. A line
// keeps at most its first maxPartial bytes and the rest, up to its line feed, is dropped as it
// arrives: a peer that never sends a line feed cannot grow the buffer, and where the reads were cut
// changes nothing. The cap may change between lines, for the one reply that is expected to be long.
class LineFramer
{
public:
    explicit LineFramer(qsizetype maxPartial) : m_maxPartial(maxPartial) { }

    void append(QByteArrayView bytes);
    // The next complete line, oldest first; nothing once only a partial line is left.
    std::optional<QString> next();
    // The same as bytes, valid until the framer is next used.
    std::optional<QByteArrayView> nextBytes();
    void clear();

    qsizetype maxPartial() const { return m_maxPartial; }
    // The cap of the line being received, when nothing of it has come yet, and of the lines after.
    void setMaxPartial(qsizetype maxPartial) { m_maxPartial = maxPartial; }

    // Bytes held: the partial line and lines not yet taken.
    qsizetype buffered() const { return m_buffer.size() - m_start; }

private:
    // The next complete line as it came, without its line feed.
    std::optional<QByteArrayView> take();

    QByteArray m_buffer;
    // Where the first line not yet taken begins: taking a line moves this, not the bytes.
    qsizetype m_start = 0;
    // Where the partial line (after the last "\n") begins.
    qsizetype m_lineStart = 0;
    qsizetype m_maxPartial;
};

} // namespace tovrin
