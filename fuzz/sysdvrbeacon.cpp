// A datagram on the SysDVR beacon port, from anyone on the LAN: what is taken for a beacon has four
// fields of printable ASCII, the first "SysDVR", and reads the same when written back out.
#include "FuzzCheck.h"

#include "console/SysDvrBeacon.h"

#include <QByteArray>

#include <algorithm>
#include <cstddef>
#include <cstdint>

using tovrin::SysDvrBeacon;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    const QByteArrayView datagram(data, qsizetype(size));
    const auto beacon = SysDvrBeacon::parse(datagram);
    if (!beacon)
        return 0;
    TOVRIN_FUZZ_CHECK(datagram.size() <= SysDvrBeacon::maxSize);
    for (const QString &field : {beacon->version, beacon->protocol, beacon->serial}) {
        TOVRIN_FUZZ_CHECK(!field.isEmpty());
        TOVRIN_FUZZ_CHECK(std::all_of(
            field.begin(), field.end(), [](QChar c) { return c.unicode() > 0x20 && c.unicode() < 0x7f && c != u'|'; }));
    }
    const QByteArray again
        = "SysDVR|" + beacon->version.toLatin1() + '|' + beacon->protocol.toLatin1() + '|' + beacon->serial.toLatin1();
    TOVRIN_FUZZ_CHECK(SysDvrBeacon::parse(again) == beacon);
    return 0;
}
