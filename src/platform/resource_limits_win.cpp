#include "platform/resource_limits.h"

#include <stdio.h>

namespace ResourceLimits {

// Sockets on Windows are kernel handles with no per-process cap; only the C runtime's table of
// open files is small (512 by default), so that is what is raised.
qint64 raiseDescriptorLimit()
{
    if (_getmaxstdio() < 8192)
        _setmaxstdio(8192);
    return descriptorLimit();
}

qint64 descriptorLimit()
{
    // Handles, not descriptors: tens of thousands are normal.
    return 16384;
}

} // namespace ResourceLimits
