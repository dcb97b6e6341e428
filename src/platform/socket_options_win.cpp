/*
 * Socket helpers for Windows with Winsock. SD_SEND does the half-close, send takes no hint that
 * more data follows, and sendFile never sends, so the caller copies.
 */
#include "platform/socket_options.h"

#include <winsock2.h>

namespace SocketOptions {

void setResetOnClose(qintptr descriptor)
{
    if (descriptor < 0)
        return;
    linger l{1, 0};
    ::setsockopt(static_cast<SOCKET>(descriptor), SOL_SOCKET, SO_LINGER, reinterpret_cast<const char *>(&l), sizeof l);
}

void shutdownWrite(qintptr descriptor)
{
    if (descriptor >= 0)
        ::shutdown(static_cast<SOCKET>(descriptor), SD_SEND);
}

qint64 sendMore(qintptr descriptor, const char *data, qint64 size)
{
    // Winsock takes the length as an int.
    const int n = ::send(static_cast<SOCKET>(descriptor), data, static_cast<int>(size), 0);
    if (n != SOCKET_ERROR)
        return n;
    // Only WSAEWOULDBLOCK means the socket is full, and every other error counts as failure.
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? 0 : -1;
}

qint64 sendFile(qintptr, int, qint64, qint64)
{
    return -2; // the copying path serves Windows
}

} // namespace SocketOptions
