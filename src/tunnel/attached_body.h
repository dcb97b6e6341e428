#pragma once

// The body on a connection of its own to the relay: no frames and no credit, TCP's flow
// control instead, and the relay forwards it without copying.

#include "tunnel/relay_link.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace ventra {

class AttachedBody
{
public:
    // A body connection for stream `id` to the relay the link is on, in the link's transport.
    // Nothing when the relay does not take it in time; the body then goes in frames.
    static boost::asio::awaitable<std::optional<ByteStream>> open(boost::asio::io_context &io,
                                                                  const std::shared_ptr<RelayLink> &link,
                                                                  std::uint32_t id, const std::string &token);

    // Sends `length` bytes: those the head's read took first, then the rest pumped from the LAN
    // socket; closing ends the body. True when all of it went.
    static boost::asio::awaitable<bool> send(ByteStream &body, LanStream &stream, boost::beast::flat_buffer &early,
                                             std::uint64_t length);
};

} // namespace ventra
