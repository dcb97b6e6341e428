#include "platform/socket_options.h"

#include <sys/socket.h>

namespace SocketOptions {

void setResetOnClose(qintptr descriptor)
{
    if (descriptor < 0)
        return;
    const linger l{1, 0};
    ::setsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

void shutdownWrite(qintptr descriptor)
{
    if (descriptor >= 0)
        ::shutdown(static_cast<int>(descriptor), SHUT_WR);
}

} // namespace SocketOptions
