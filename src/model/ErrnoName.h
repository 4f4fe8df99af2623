#pragma once

#include <QByteArray>

#include <cstring>

namespace tovrin {

// "EACCES" rather than a translated sentence: logs are read by whoever handles a fault report, and
// the symbolic name is what they search for.
inline QByteArray errnoName(int error)
{
    if (const char *name = strerrorname_np(error))
        return name;
    return "errno " + QByteArray::number(error);
}

} // namespace tovrin
