#include "tunnel/socket_handoff.h"

#include "tunnel/connection_sink.h"

#include <fcntl.h>
#include <unistd.h>

namespace ventra {

bool canHandOverSockets() { return true; }

bool handOverSocket(boost::asio::ip::tcp::socket &socket, std::string_view request)
{
    // Close-on-exec, so a program the application starts never holds a relayed download open.
    const int copy = ::fcntl(socket.native_handle(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0)
        return false;
    if (handToSink(copy, request))
        return true;
    ::close(copy);
    return false;
}

} // namespace ventra
