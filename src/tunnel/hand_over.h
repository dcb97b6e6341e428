#pragma once

// The whole answer handed to the application's LAN server: a body connection to the relay goes
// to the connection sink with the request, and the server writes head and body into it itself.

#include "tunnel/relay_link.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>

namespace ventra {

class HandOver
{
public:
    struct Outcome
    {
        bool taken = false; // the sink took it: the stream is answered
        std::optional<ByteStream> declined; // the body connection the sink left; it can carry the body
    };

    // lanRequest: the request as the LAN server would get it on loopback.
    static boost::asio::awaitable<Outcome> attempt(boost::asio::io_context &io, const std::shared_ptr<RelayLink> &link,
                                                   const LanStream &stream, const std::string &token,
                                                   const std::string &lanRequest);
};

} // namespace ventra
