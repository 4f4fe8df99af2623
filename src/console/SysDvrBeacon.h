#pragma once

#include <QByteArrayView>
#include <QString>

#include <optional>

namespace tovrin {

// What a console running the screen-streaming sysmodule SysDVR broadcasts to UDP port 19999
// about every two seconds while it waits for a client: "SysDVR|<version>|<protocol>|<serial>".
// It says where a console is before anything is asked of it.
struct SysDvrBeacon
{
    static constexpr quint16 port = 19999;
    // Far more than a beacon needs; a longer datagram is not one.
    static constexpr qsizetype maxSize = 256;

    QString version;
    QString protocol;
    QString serial;

    // A beacon from a datagram: four fields, the first "SysDVR", each of printable ASCII and not
    // empty; one trailing line end or NUL is allowed.
    static std::optional<SysDvrBeacon> parse(QByteArrayView datagram);

    friend bool operator==(const SysDvrBeacon &, const SysDvrBeacon &) = default;
};

} // namespace tovrin
