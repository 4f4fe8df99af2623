#pragma once

#include <QtGlobal>

#include <algorithm>
#include <cmath>

namespace tovrin {

// A token bucket: up to `burst` messages at once, then `rate` a second. Times are a monotonic
// clock's nanoseconds, passed in so the rule is tested without waiting.
class MessageBudget
{
public:
    MessageBudget(int rate, int burst, qint64 nowNs)
        : m_rate(rate), m_burst(burst), m_tokens(burst), m_lastNs(nowNs) { }

    // Spends one message if one is left.
    bool take(qint64 nowNs)
    {
        refill(nowNs);
        if (m_tokens < 1)
            return false;
        m_tokens -= 1;
        return true;
    }

    // Nanoseconds until take() succeeds; 0 when it would now.
    qint64 wait(qint64 nowNs)
    {
        refill(nowNs);
        if (m_tokens >= 1)
            return 0;
        if (m_rate <= 0)
            return 1'000'000'000;
        return qint64(std::ceil((1 - m_tokens) * 1e9 / m_rate));
    }

private:
    void refill(qint64 nowNs)
    {
        if (nowNs > m_lastNs)
            m_tokens = std::min<double>(m_burst, m_tokens + double(nowNs - m_lastNs) * m_rate / 1e9);
        m_lastNs = std::max(m_lastNs, nowNs);
    }

    int m_rate;
    int m_burst;
    double m_tokens;
    qint64 m_lastNs;
};

} // namespace tovrin
