/*
 * Socket helpers for Linux on raw descriptors, each mapping errno onto the header's codes: 0 when
 * the socket is full, -1 on failure, -2 when sendfile cannot serve.
 */
#include "platform/socket_options.h"

#include <cerrno>
#include <csignal>
#include <sys/sendfile.h>
#include <sys/socket.h>

namespace SocketOptions {

void setResetOnClose(qintptr descriptor)
{
    if (descriptor < 0)
        return;
    // The linger on with a timeout of zero makes close send a reset and drop unsent data.
    const linger l{1, 0};
    ::setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void shutdownWrite(qintptr descriptor)
{
    if (descriptor >= 0)
        ::shutdown(static_cast<int>(descriptor), SHUT_WR);
}

qint64 sendMore(qintptr descriptor, const char *data, qint64 size)
{
    const ssize_t n = ::send(static_cast<int>(descriptor), data, static_cast<size_t>(size), MSG_MORE | MSG_NOSIGNAL);
    if (n >= 0)
        return n;
    // An interrupted call counts as full, so the caller simply tries again later.
    return (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) ? 0 : -1;
}

qint64 sendFile(qintptr descriptor, int fileHandle, qint64 offset, qint64 count)
{
    // sendfile has no MSG_NOSIGNAL: a peer that went away must not end the process.
    static const bool ignored = [] { return ::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    Q_UNUSED(ignored);
    // sendfile moves this local copy only, so the caller tracks its position from the returned
    // count.
    off_t at = static_cast<off_t>(offset);
    const ssize_t n = ::sendfile(static_cast<int>(descriptor), fileHandle, &at, static_cast<size_t>(count));
    if (n > 0)
        return n;
    if (n == 0)
        return -1; // the file ended before its known size
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
        return 0;
    // The descriptor pair cannot be served by sendfile, so -2 sends the caller to its copying
    // path.
    if (errno == EINVAL || errno == ENOSYS)
        return -2;
    return -1;
}

} // namespace SocketOptions
