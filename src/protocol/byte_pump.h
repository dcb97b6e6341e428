#pragma once

// Moves a body of known length from one connection to another. Both ends of a relayed download
// use it once the body has a connection of its own.

#include "protocol/byte_stream.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>

namespace ventra {

// Called with the bytes moved so far, after each step, so a caller can push its stall deadline.
using PumpProgress = std::function<void(std::uint64_t)>;

// Moves exactly `length` bytes: through a kernel pipe (no copy through user memory) when both
// ends are plain TCP and the system can, else through a buffer. Returns the bytes moved; fewer
// than `length` means one end failed or ended early, and the caller closes both.
// zeroCopy false always takes the buffer.
boost::asio::awaitable<std::uint64_t> pumpBytes(boost::asio::ip::tcp::socket &from, ByteStream &to,
                                                std::uint64_t length, PumpProgress progress = {}, bool zeroCopy = true);
boost::asio::awaitable<std::uint64_t> pumpBytes(ByteStream &from, ByteStream &to, std::uint64_t length,
                                                PumpProgress progress = {}, bool zeroCopy = true);

} // namespace ventra
