#include "tunnel/socket_handoff.h"

namespace ventra {

// A SOCKET could be passed within the process, but the application's LAN server on Windows has
// not been proven on adopted sockets (TransmitFile, IOCP association); ventra.dll keeps bodies
// on its own path and does not offer whole answers to the relay.
bool canHandOverSockets() { return false; }

bool handOverSocket(boost::asio::ip::tcp::socket &, std::string_view) { return false; }

} // namespace ventra
