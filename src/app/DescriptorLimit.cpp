/*
 * Raises this process's soft limit on open files to its hard limit and returns the limit then in
 * force, or -1 when it can't be read or is unlimited.
 */
#include "DescriptorLimit.h"

#include "AppLog.h"
#include "model/ErrnoName.h"

#include <sys/resource.h>

#include <cerrno>
#include <cstring>

namespace tovrin {

long raiseDescriptorLimit()
{
    rlimit limit {};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return -1;
    if (limit.rlim_cur < limit.rlim_max) {
        const rlim_t wanted = limit.rlim_max;
        limit.rlim_cur = wanted;
        if (setrlimit(RLIMIT_NOFILE, &limit) != 0) {
            qCWarning(lcApp, "cannot raise the open file limit to %llu: %s", static_cast<unsigned long long>(wanted),
                errnoName(errno).constData());
            // The struct holds the refused value by now, so the limit that still applies is read
            // back.
            getrlimit(RLIMIT_NOFILE, &limit);
        }
    }
    return limit.rlim_cur == RLIM_INFINITY ? -1 : static_cast<long>(limit.rlim_cur);
}

} // namespace tovrin
