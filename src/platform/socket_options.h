#pragma once

#include <QtGlobal>

// Socket calls Qt has no API for.
namespace SocketOptions {

// Close with a reset instead of a graceful FIN (SO_LINGER 0), so stopping frees the port at once.
void setResetOnClose(qintptr descriptor);
// Half-close: our answer is complete, the peer may still read it.
void shutdownWrite(qintptr descriptor);

} // namespace SocketOptions
