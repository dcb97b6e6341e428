#pragma once

#include <QtGlobal>

// Socket calls Qt has no API for.
namespace SocketOptions {

// Close with a reset instead of a graceful FIN (SO_LINGER 0), so stopping frees the port at once.
void setResetOnClose(qintptr descriptor);
// Half-close: our answer is complete, the peer may still read it.
void shutdownWrite(qintptr descriptor);

// Sends bytes without blocking and without SIGPIPE, telling the kernel more follows.
// Returns the bytes taken, 0 when the socket is full, -1 when the connection failed.
qint64 sendMore(qintptr descriptor, const char *data, qint64 size);

// Sends part of an open file straight from the page cache. Returns the bytes taken, 0 when
// the socket is full, -1 when the connection or the file failed, and -2 where the platform
// has no such call (the caller then copies).
qint64 sendFile(qintptr descriptor, int fileHandle, qint64 offset, qint64 count);

} // namespace SocketOptions
