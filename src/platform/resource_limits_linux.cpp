#include "platform/resource_limits.h"

#include <algorithm>

#include <sys/resource.h>

namespace ResourceLimits {

qint64 raiseDescriptorLimit()
{
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0)
        return -1;
    // An unlimited hard limit is still bounded by the kernel's nr_open; ask for a sane amount.
    constexpr rlim_t sane = 1 << 16;
    const rlim_t target = l.rlim_max == RLIM_INFINITY ? sane : l.rlim_max;
    if (l.rlim_cur == RLIM_INFINITY || l.rlim_cur >= target)
        return descriptorLimit();
    rlimit raised = l;
    raised.rlim_cur = target;
    if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 && target > sane) {
        raised.rlim_cur = std::max(l.rlim_cur, sane);
        ::setrlimit(RLIMIT_NOFILE, &raised);
    }
    return descriptorLimit();
}

qint64 descriptorLimit()
{
    rlimit l{};
    if (::getrlimit(RLIMIT_NOFILE, &l) != 0)
        return -1;
    return l.rlim_cur == RLIM_INFINITY ? qint64(1) << 20 : static_cast<qint64>(l.rlim_cur);
}

} // namespace ResourceLimits
