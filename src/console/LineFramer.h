#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tovrin {

// Splits the console's reply stream into lines: each ends at "\n", and comes out as UTF-8 text
// with surrounding white space (the "\r" of a CRLF line included) trimmed. A line keeps at most its
// first maxPartial bytes and the rest, up to its line feed, is dropped as it arrives: a peer that
// never sends a line feed cannot grow the buffer, and where the reads were cut changes nothing.
class LineFramer
{
public:
    explicit LineFramer(qsizetype maxPartial) : m_maxPartial(maxPartial) { }

    void append(QByteArrayView bytes);
    // The next complete line, oldest first; nothing once only a partial line is left.
    std::optional<QString> next();
    void clear();

    // Bytes held: the partial line and lines not yet taken.
    qsizetype buffered() const { return m_buffer.size() - m_start; }

private:
    QByteArray m_buffer;
    // Where the first line not yet taken begins: taking a line moves this, not the bytes.
    qsizetype m_start = 0;
    // Where the partial line (after the last "\n") begins.
    qsizetype m_lineStart = 0;
    qsizetype m_maxPartial;
};

} // namespace tovrin
