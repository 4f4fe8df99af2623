/*
 * Checks one datagram and turns it into a beacon, or into nothing at the first rule it breaks.
 */
#include "SysDvrBeacon.h"

#include <QByteArrayList>

#include <algorithm>

namespace tovrin {

std::optional<SysDvrBeacon> SysDvrBeacon::parse(QByteArrayView datagram)
{
    if (datagram.size() > maxSize)
        return std::nullopt;
    // The order matters: "\r\n" followed by a NUL is peeled from its end, one byte a step. A
    // second line feed would stay in the last field and fail the character check.
    if (datagram.endsWith('\0'))
        datagram.chop(1);
    if (datagram.endsWith('\n'))
        datagram.chop(1);
    if (datagram.endsWith('\r'))
        datagram.chop(1);
    const QByteArrayList fields = datagram.toByteArray().split('|');
    if (fields.size() != 4 || fields[0] != "SysDVR")
        return std::nullopt;
    for (const QByteArray &field : fields) {
        if (field.isEmpty() || !std::all_of(field.begin(), field.end(), [](char c) { return c > 0x20 && c < 0x7f; }))
            return std::nullopt;
    }
    return SysDvrBeacon {
        QString::fromLatin1(fields[1]), QString::fromLatin1(fields[2]), QString::fromLatin1(fields[3])};
}

} // namespace tovrin
