#include "LineFramer.h"

namespace tovrin {

void LineFramer::append(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        const qsizetype end = bytes.indexOf('\n');
        const QByteArrayView piece = end < 0 ? bytes : bytes.first(end);
        const qsizetype room = qMax<qsizetype>(0, m_maxPartial - (m_buffer.size() - m_lineStart));
        m_buffer.append(piece.first(qMin(piece.size(), room)));
        if (end < 0)
            return;
        m_buffer.append('\n');
        m_lineStart = m_buffer.size();
        bytes = bytes.sliced(end + 1);
    }
}

std::optional<QString> LineFramer::next()
{
    const std::optional<QByteArrayView> line = take();
    if (!line)
        return std::nullopt;
    return QString::fromUtf8(*line).trimmed();
}

std::optional<QByteArrayView> LineFramer::nextBytes()
{
    const std::optional<QByteArrayView> line = take();
    if (!line)
        return std::nullopt;
    return line->trimmed();
}

std::optional<QByteArrayView> LineFramer::take()
{
    const qsizetype end = m_buffer.indexOf('\n', m_start);
    if (end < 0) {
        // Every complete line is taken: only the partial line stays.
        m_buffer.remove(0, m_start);
        m_start = 0;
        m_lineStart = 0;
        return std::nullopt;
    }
    const QByteArrayView line = QByteArrayView(m_buffer).sliced(m_start, end - m_start);
    m_start = end + 1;
    return line;
}

void LineFramer::clear()
{
    m_buffer.clear();
    m_start = 0;
    m_lineStart = 0;
}

} // namespace tovrin
