#include "ConsoleAddress.h"

namespace tovrin {

namespace {

std::optional<quint16> portNumber(QStringView text)
{
    bool ok = false;
    const uint port = text.toUInt(&ok, 10);
    if (!ok || port == 0 || port > 65535 || text.startsWith(u'+'))
        return std::nullopt;
    return quint16(port);
}

} // namespace

ConsoleAddress ConsoleAddress::parse(const QString &text)
{
    if (text.startsWith(u'[')) {
        const qsizetype close = text.indexOf(u']');
        if (close > 1) {
            const QStringView rest = QStringView(text).sliced(close + 1);
            if (rest.isEmpty())
                return {text.sliced(1, close - 1), std::nullopt};
            if (rest.startsWith(u':')) {
                if (const std::optional<quint16> port = portNumber(rest.sliced(1)))
                    return {text.sliced(1, close - 1), port};
            }
        }
        return {text, std::nullopt};
    }
    const qsizetype colon = text.indexOf(u':');
    // None, or more than one: a name, or an IPv6 literal without brackets.
    if (colon <= 0 || text.indexOf(u':', colon + 1) >= 0)
        return {text, std::nullopt};
    if (const std::optional<quint16> port = portNumber(QStringView(text).sliced(colon + 1)))
        return {text.left(colon), port};
    return {text, std::nullopt};
}

} // namespace tovrin
