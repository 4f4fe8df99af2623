#include "LineFramer.h"

namespace tovrin {

void LineFramer::append(QByteArrayView bytes)
{
    m_buffer.append(bytes);
}

std::optional<QString> LineFramer::next()
{
    const qsizetype end = m_buffer.indexOf('\n', m_start);
    if (end < 0) {
        m_buffer.remove(0, m_start);
        m_start = 0;
        if (m_buffer.size() > m_maxPartial)
            m_buffer.truncate(m_maxPartial);
        return std::nullopt;
    }
    const QByteArrayView line = QByteArrayView(m_buffer).sliced(m_start, end - m_start);
    m_start = end + 1;
    return QString::fromUtf8(line).trimmed();
}

void LineFramer::clear()
{
    m_buffer.clear();
    m_start = 0;
}

} // namespace tovrin
