#pragma once

// Reaching a relay: its addresses, and a connection to them in TCP or TLS within one deadline.

#include "tunnel/relay_link.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ventra {

// Connecting and the TLS handshake together must finish in this time.
inline constexpr auto connectTimeout = std::chrono::seconds(10);

// The relay's addresses, looked up again for every connection. A lookup in progress is polled,
// never waited on, so a stop (stopped() true) does not hang on a DNS server that does not answer.
boost::asio::awaitable<std::vector<boost::asio::ip::tcp::endpoint>> resolveRelay(boost::asio::io_context &io,
                                                                                 const std::string &host,
                                                                                 const std::string &port,
                                                                                 const std::function<bool()> &stopped);

struct DialOutcome
{
    std::shared_ptr<RelayLink> link; // null when it failed
    boost::system::error_code error; // none with no link: the deadline passed
    bool tlsAnswered = false; // the peer sent TLS back, whatever became of the handshake
    bool tlsUnanswered = false; // connected, but the TLS handshake failed without a byte of TLS back
};

// A link to the first of `endpoints` that takes it; secure: in TLS, checked against `host`.
boost::asio::awaitable<DialOutcome> dialRelay(boost::asio::io_context &io,
                                              const std::vector<boost::asio::ip::tcp::endpoint> &endpoints, bool secure,
                                              const std::string &host);

} // namespace ventra
