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

} // namespace SocketOptions
