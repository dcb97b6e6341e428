#pragma once

// Handing a connected socket to the application's connection sink: a descriptor of its own, which
// the application owns from then on, while the library closes its copy without shutting the
// connection down.

#include <boost/asio/ip/tcp.hpp>

#include <string_view>

namespace ventra {

// False where sockets are not handed over; relayed bodies then pass through the library.
bool canHandOverSockets();
// True when the sink took a copy of the socket's descriptor. The socket itself is untouched.
bool handOverSocket(boost::asio::ip::tcp::socket &socket, std::string_view request);

} // namespace ventra
