/*
 * Runs one relayed request. answer may give the request to HandOver. Otherwise it connects to the
 * LAN server on loopback, writes the rebuilt request, streams any upload alongside through
 * sendUpload, and reads heads until one is not an awaited 100 Continue. It sends that head as a
 * Response frame, followed by an attached or a framed body. run wraps answer, turning a false
 * result or a thrown exception into a Reset, then drops the stream from the link's table. One
 * head-deadline timer is shared, so with an upload the answer's 30 s start only once the body is
 * written.
 */
#include "tunnel/relayed_exchange.h"

#include "protocol/log.h"
#include "tunnel/attached_body.h"
#include "tunnel/framed_body.h"
#include "tunnel/hand_over.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/read.hpp>

#include <exception>
#include <limits>
#include <optional>
#include <vector>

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

// On expiry the LAN socket closes, which fails the pending head read; a cancel passes an error and
// does nothing. The handler keeps the stream alive.
void armHeadDeadline(asio::steady_timer &timer, const std::shared_ptr<LanStream> &stream)
{
    timer.expires_after(headTimeout);
    timer.async_wait([stream](error_code e) {
        if (!e) {
            error_code ignored;
            stream->socket.close(ignored);
        }
    });
}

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
    // No Reset is sent when the relay cut the stream itself or the link is gone.
    if (!ok && !stream->reset && !link->dead)
        link->send(encodeFrame(FrameType::Reset, stream->id, {}));
    stream->cut(); // and a request body still on its way stops waiting for more
    const auto found = link->streams.find(stream->id);
    // The entry is erased only if it is still this stream, so a newer stream under the same id
    // stays.
    if (found != link->streams.end() && found->second == stream)
        link->streams.erase(found);
}

asio::awaitable<void> RelayedExchange::sendUpload(std::shared_ptr<RelayLink> link, std::shared_ptr<LanStream> stream,
                                                  std::shared_ptr<asio::steady_timer> headDeadline)
{
    LanStream::Upload &upload = *stream->upload;
    // Credit goes back a quarter window at a time, as the relay does for downloads.
    const std::uint64_t batch = std::max<std::uint64_t>(link->welcome.window / 4, 1);
    std::uint64_t unreturned = 0;
    std::vector<std::string> pieces;
    std::vector<asio::const_buffer> buffers;
    for (;;) {
        if (stream->reset || link->dead)
            co_return;
        if (upload.pieces.empty()) {
            if (upload.ended)
                break;
            co_await upload.signal.wait();
            continue;
        }
        pieces.clear();
        buffers.clear();
        std::uint64_t bytes = 0;
        // Everything queued goes to the LAN server in one gathered write.
        while (!upload.pieces.empty()) {
            bytes += upload.pieces.front().size();
            pieces.push_back(std::move(upload.pieces.front()));
            upload.pieces.pop_front();
        }
        for (const auto &piece : pieces)
            buffers.push_back(asio::buffer(piece));
        error_code ec;
        co_await asio::async_write(stream->socket, buffers, capture(ec));
        // The LAN server answered early (a refusal) or went away: its answer, or none, tells.
        if (ec || stream->reset || link->dead)
            co_return;
        // Their memory takes the next body frames the link reads.
        for (auto &piece : pieces)
            link->reader.recycle(std::move(piece));
        unreturned += bytes;
        if (unreturned >= batch) {
            link->send(encodeWindow(stream->id, static_cast<std::uint32_t>(unreturned)));
            upload.window += unreturned;
            unreturned = 0;
        }
    }
    // The body is all written; unless the answer already began, its deadline starts now.
    if (!upload.answered)
        armHeadDeadline(*headDeadline, stream);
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
        // Records whether the connection HandOver gave back is open, for the body path chosen once
        // the head is read.
        facts.early = attached ? EarlyAttach::Open : EarlyAttach::Failed;
    }

    error_code ec;
    // The request goes only to loopback, at the share's LAN port.
    co_await _stream->socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), _target.lanPort),
                                           capture(ec));
    if (ec || _stream->reset)
        co_return false;
    _stream->socket.set_option(tcp::no_delay(true), ec);
    co_await asio::async_write(_stream->socket, asio::buffer(lanRequest), capture(ec));
    if (ec || _stream->reset)
        co_return false;

    // An upload's answer comes after its body, however long that takes to arrive.
    auto headDeadline = std::make_shared<asio::steady_timer>(_io);
    if (_stream->upload)
        asio::co_spawn(_io, sendUpload(_link, _stream, headDeadline), asio::detached);
    else
        armHeadDeadline(*headDeadline, _stream);
    boost::beast::flat_buffer buffer;
    std::optional<FramedBody::Parser> reading;
    // A fresh parser is made for each head, since a 100 Continue ends a parse. buffer persists
    // because it may already hold bytes of the next head.
    for (;;) {
        FramedBody::Parser &parser = reading.emplace();
        parser.header_limit(16 * 1024);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        if (_request.method == "HEAD")
            parser.skip(true);
        co_await http::async_read_header(_stream->socket, buffer, parser, capture(ec));
        if (ec || _stream->reset || _link->dead) {
            headDeadline->cancel();
            co_return false;
        }
        // The LAN server takes the announced piece: the relay may send it, and tells its sender.
        LanStream::Upload *upload = _stream->upload.get();
        // Any other head, or a 100 that no upload waits for, ends the loop and is relayed as the
        // answer.
        if (parser.get().result_int() != 100 || !upload || !upload->awaitingGoAhead)
            break;
        upload->awaitingGoAhead = false;
        // The go-ahead grants the upload a full window of credit at once.
        upload->window = _link->welcome.window;
        _link->send(encodeWindow(_stream->id, _link->welcome.window));
    }
    headDeadline->cancel();
    // Marked answered so that sendUpload does not arm the deadline again.
    if (_stream->upload)
        _stream->upload->answered = true;
    FramedBody::Parser &parser = *reading;

    auto relayed =
        relayedResponseHead(static_cast<int>(parser.get().result_int()), headerList(parser.get()), parser.chunked());
    // A head that relayedResponseHead refuses ends the exchange, which run turns into a Reset.
    if (!relayed)
        co_return false;
    ResponseHead &head = *relayed;
    facts.headRead = true;
    // lanLength is set only for a fixed-length body not yet fully read.
    if (!parser.is_done() && !parser.chunked() && parser.content_length())
        facts.lanLength = *parser.content_length();
    if (chooseBodyPath(facts) == BodyPath::Attached) {
        // Uses the connection HandOver gave back, or opens one. When neither exists, the answer
        // falls through to the framed body with head.attached unset.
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
