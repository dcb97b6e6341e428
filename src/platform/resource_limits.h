#pragma once

#include <QtGlobal>

// Process limits Qt has no API for.
namespace ResourceLimits {

// Raises the soft limit of open descriptors towards the hard one. Returns the limit now in force.
qint64 raiseDescriptorLimit();
// The soft limit of open descriptors (sockets and files together).
qint64 descriptorLimit();

} // namespace ResourceLimits
