/*
 * Relays the body of a LAN answer as Data frames on the control link, then an End frame. send
 * picks one of two paths. A body with a Content-Length is read straight into outgoing frames. A
 * chunked or close-delimited body goes through the Beast parser into a reusable buffer. Both paths
 * wait in awaitCredit whenever the stream's credit is 0, and spend that credit as they send. Both
 * give up when the stream is reset or the link dies.
 */
#include "tunnel/framed_body.h"

#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <string_view>
#include <vector>

namespace ventra {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using boost::system::error_code;

FramedBody::FramedBody(std::shared_ptr<RelayLink> link, std::shared_ptr<LanStream> stream)
    : _link(std::move(link))
    , _stream(std::move(stream))
    , _frameLimit(std::clamp<std::size_t>(_link->welcome.frame, 1024, maxDataPayload))
{ }

asio::awaitable<bool> FramedBody::send(Parser &parser, boost::beast::flat_buffer &buffer)
{
    // A parser already done, such as one that read a head with no body, takes sendParsed. That
    // path skips its loop and sends only End.
    if (!parser.is_done() && !parser.chunked() && parser.content_length())
        co_return co_await sendSized(*parser.content_length(), buffer);
    co_return co_await sendParsed(parser, buffer);
}

asio::awaitable<bool> FramedBody::awaitCredit()
{
    while (_stream->credit == 0 && !_stream->reset && !_link->dead)
        co_await _stream->signal.wait();
    co_return !_stream->reset && !_link->dead;
}

asio::awaitable<bool> FramedBody::sendSized(std::uint64_t remaining, boost::beast::flat_buffer &buffer)
{
    error_code ec;
    while (remaining > 0) {
        if (!co_await awaitCredit())
            co_return false;
        // The smallest of credit, frame size and what is left. For example, credit 5000, a limit
        // of 16384 and 300000 bytes remaining give want = 5000.
        const std::size_t want = std::min<std::uint64_t>({_stream->credit, _frameLimit, remaining});
        std::string frame;
        // A frame string from the link's spare list is reused, so its allocation serves again.
        if (!_link->spare.empty()) {
            frame = std::move(_link->spare.back());
            _link->spare.pop_back();
        }
        frame.resize(frameHeaderSize + want);
        std::size_t got = 0;
        // Body bytes the parser read ahead with the head are sent first. The socket is read only
        // once they are used up.
        if (buffer.size() > 0) {
            got = asio::buffer_copy(asio::buffer(frame.data() + frameHeaderSize, want), buffer.data());
            buffer.consume(got);
        } else {
            got = co_await _stream->socket.async_read_some(asio::buffer(frame.data() + frameHeaderSize, want),
                                                           capture(ec));
        }
        if (ec || _stream->reset || _link->dead)
            co_return false; // a short body stays short: the relay resets the receiver
        // The header is written after the shrink, so its length is the byte count that actually
        // arrived.
        frame.resize(frameHeaderSize + got);
        writeFrameHeader(frame.data(), FrameType::Data, _stream->id, static_cast<std::uint32_t>(got));
        // Credit is spent before the frame goes out. awaitCredit holds the next round while it is
        // 0.
        _stream->credit -= got;
        remaining -= got;
        _link->send(std::move(frame));
    }
    _link->send(encodeFrame(FrameType::End, _stream->id, {}));
    co_return true;
}

asio::awaitable<bool> FramedBody::sendParsed(Parser &parser, boost::beast::flat_buffer &buffer)
{
    error_code ec;
    std::vector<char> piece(_frameLimit);
    while (!parser.is_done()) {
        if (!co_await awaitCredit())
            co_return false;
        const std::size_t want = std::min<std::uint64_t>(_stream->credit, piece.size());
        // The buffer_body parser writes body bytes straight into piece, at most want of them, and
        // lowers size by what it wrote.
        parser.get().body().data = piece.data();
        parser.get().body().size = want;
        parser.get().body().more = true;
        co_await http::async_read_some(_stream->socket, buffer, parser, capture(ec));
        // need_buffer only means the piece filled up, which ends this read normally.
        if (ec == http::error::need_buffer)
            ec = {};
        if (ec || _stream->reset || _link->dead)
            co_return false;
        // For example, want 4096 with 1000 left unwritten in body().size gives got = 3096.
        const std::size_t got = want - parser.get().body().size;
        if (got > 0) {
            _stream->credit -= got;
            _link->send(encodeFrame(FrameType::Data, _stream->id, std::string_view(piece.data(), got)));
        }
    }
    _link->send(encodeFrame(FrameType::End, _stream->id, {}));
    co_return true;
}

} // namespace ventra
