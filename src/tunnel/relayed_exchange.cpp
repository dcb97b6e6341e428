#include "tunnel/relayed_exchange.h"

#include "protocol/log.h"
#include "tunnel/attached_body.h"
#include "tunnel/framed_body.h"
#include "tunnel/hand_over.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include <exception>
#include <limits>
#include <optional>

// MinGW's GCC 12 at -O1 takes Asio's coroutine frame, which comes from its own recycling
// operator new and goes back through the matching delete, for a mismatched pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace ventra {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr auto headTimeout = std::chrono::seconds(30);

} // namespace

RelayedExchange::RelayedExchange(asio::io_context &io, std::shared_ptr<RelayLink> link,
                                 std::shared_ptr<LanStream> stream, RelayedRequest request, Target target,
                                 std::shared_ptr<std::atomic<int>> faults)
    : _io(io)
    , _link(std::move(link))
    , _stream(std::move(stream))
    , _request(std::move(request))
    , _target(std::move(target))
    , _faults(std::move(faults))
{ }

asio::awaitable<void> RelayedExchange::run(std::shared_ptr<RelayedExchange> self)
{
    bool ok = false;
    try {
        ok = co_await self->answer();
    } catch (const std::exception &e) {
        // A fault of this library: the one download fails, counted, and the share goes on.
        ++*self->_faults;
        logWarn({"a relayed request failed: ", e.what()});
    }
    const auto &link = self->_link;
    const auto &stream = self->_stream;
    if (!ok && !stream->reset && !link->dead)
        link->send(encodeFrame(FrameType::Reset, stream->id, {}));
    error_code ignored;
    stream->socket.close(ignored);
    const auto found = link->streams.find(stream->id);
    if (found != link->streams.end() && found->second == stream)
        link->streams.erase(found);
}

asio::awaitable<bool> RelayedExchange::answer()
{
    const std::string lanRequest = lanRequestText(_target.shareCode, _request);
    BodyFacts facts = _target.facts;
    std::optional<ByteStream> attached;
    if (chooseBodyPath(facts) == BodyPath::HandOver) {
        HandOver::Outcome handed = co_await HandOver::attempt(_io, _link, *_stream, _request.token, lanRequest);
        if (_stream->reset || _link->dead)
            co_return false;
        if (handed.taken)
            co_return true;
        // Not taken: the body still goes on this connection, answered through the LAN address.
        attached = std::move(handed.declined);
        facts.early = attached ? EarlyAttach::Open : EarlyAttach::Failed;
    }

    error_code ec;
    co_await _stream->socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), _target.lanPort),
                                           capture(ec));
    if (ec || _stream->reset)
        co_return false;
    _stream->socket.set_option(tcp::no_delay(true), ec);
    co_await asio::async_write(_stream->socket, asio::buffer(lanRequest), capture(ec));
    if (ec || _stream->reset)
        co_return false;

    asio::steady_timer headDeadline(_io);
    headDeadline.expires_after(headTimeout);
    headDeadline.async_wait([stream = _stream](error_code e) {
        if (!e) {
            error_code ignored;
            stream->socket.close(ignored);
        }
    });
    boost::beast::flat_buffer buffer;
    FramedBody::Parser parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (_request.method == "HEAD")
        parser.skip(true);
    co_await http::async_read_header(_stream->socket, buffer, parser, capture(ec));
    headDeadline.cancel();
    if (ec || _stream->reset || _link->dead)
        co_return false;

    auto relayed =
        relayedResponseHead(static_cast<int>(parser.get().result_int()), headerList(parser.get()), parser.chunked());
    if (!relayed)
        co_return false;
    ResponseHead &head = *relayed;
    facts.headRead = true;
    if (!parser.is_done() && !parser.chunked() && parser.content_length())
        facts.lanLength = *parser.content_length();
    if (chooseBodyPath(facts) == BodyPath::Attached) {
        if (!attached)
            attached = co_await AttachedBody::open(_io, _link, _stream->id, _request.token);
        if (attached) {
            head.attached = true;
            _link->send(encodeFrame(FrameType::Response, _stream->id, encodeResponseHead(head)));
            co_return co_await AttachedBody::send(*attached, *_stream, buffer, *facts.lanLength);
        }
    }
    _link->send(encodeFrame(FrameType::Response, _stream->id, encodeResponseHead(head)));
    FramedBody framed(_link, _stream);
    co_return co_await framed.send(parser, buffer);
}

} // namespace ventra
