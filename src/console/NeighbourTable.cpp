#include "NeighbourTable.h"

#include <QFile>

#include <arpa/inet.h>

namespace tovrin {

namespace {

// The table's "Flags" column: the entry is complete (ATF_COM in <net/if_arp.h>).
constexpr unsigned completeFlag = 0x2;
// More than any LAN's table holds; a longer file is read no further.
constexpr qsizetype maxBytes = 1024 * 1024;

bool isIpv4(const QByteArray &text)
{
    in_addr parsed {};
    return inet_pton(AF_INET, text.constData(), &parsed) == 1;
}

} // namespace

bool NeighbourTable::isLanInterface(QByteArrayView name)
{
    return name.startsWith("en") || name.startsWith("eth") || name.startsWith("wl");
}

QList<NeighbourTable::Neighbour> NeighbourTable::parse(QByteArrayView text)
{
    QList<Neighbour> neighbours;
    const QList<QByteArray> lines = text.toByteArray().split('\n');
    // The first line names the columns.
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QList<QByteArray> fields = lines[i].simplified().split(' ');
        // IP address, HW type, Flags, HW address, Mask, Device.
        if (fields.size() != 6 || !isIpv4(fields[0]) || !isLanInterface(fields[5]))
            continue;
        bool flagsRead = false;
        const unsigned flags = fields[2].toUInt(&flagsRead, 16);
        if (!flagsRead || !(flags & completeFlag))
            continue;
        const std::optional<HardwareAddress> hardware = HardwareAddress::parse(QString::fromLatin1(fields[3]));
        if (!hardware || hardware->isNull())
            continue;
        neighbours.append({QString::fromLatin1(fields[0]), *hardware, QString::fromLatin1(fields[5])});
    }
    return neighbours;
}

QList<NeighbourTable::Neighbour> NeighbourTable::read()
{
    QFile file(QStringLiteral("/proc/net/arp"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return parse(file.read(maxBytes));
}

} // namespace tovrin
