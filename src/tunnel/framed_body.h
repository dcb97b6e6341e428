#pragma once

// The body in Data frames on the control link, as much at a time as the relay's credit and the
// frame size allow, then End.

#include "tunnel/relay_link.h"

#include <boost/asio/awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <memory>

namespace ventra {

class FramedBody
{
public:
    using Parser = boost::beast::http::response_parser<boost::beast::http::buffer_body>;

    FramedBody(std::shared_ptr<RelayLink> link, std::shared_ptr<LanStream> stream);

    // The rest of the LAN answer whose head `parser` read; `buffer` holds what it read ahead.
    // False when the body was cut short: the relay resets the receiver.
    boost::asio::awaitable<bool> send(Parser &parser, boost::beast::flat_buffer &buffer);

private:
    // A body of known length: read straight from the socket into the frame that carries it,
    // leaving Beast out of the loop.
    boost::asio::awaitable<bool> sendSized(std::uint64_t length, boost::beast::flat_buffer &buffer);
    // Chunked or close-delimited bodies (small pages) go through the parser.
    boost::asio::awaitable<bool> sendParsed(Parser &parser, boost::beast::flat_buffer &buffer);
    // Until the relay gives credit; false when the stream or link ended meanwhile.
    boost::asio::awaitable<bool> awaitCredit();

    std::shared_ptr<RelayLink> _link;
    std::shared_ptr<LanStream> _stream;
    std::size_t _frameLimit;
};

} // namespace ventra
