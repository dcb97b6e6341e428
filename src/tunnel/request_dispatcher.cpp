/*
 * Routes the frames a relay link sends for relayed requests to per-stream state kept in
 * link->streams. An Open creates a LanStream, registers it under the frame's stream id and spawns
 * a detached RelayedExchange coroutine. Later, Window frames add send credit and wake the stream,
 * Data and End frames queue or close its request body in its Upload, and Reset cuts the stream and
 * forgets it. Each handler returns false only for a protocol breach, which the caller answers by
 * dropping the link; a stream that is turned away gets a Reset frame instead.
 */
#include "tunnel/request_dispatcher.h"

#include "tunnel/connection_sink.h"
#include "tunnel/relayed_exchange.h"
#include "tunnel/socket_handoff.h"

#include <boost/asio/co_spawn.hpp>

#include <algorithm>
#include <boost/asio/detached.hpp>

namespace ventra {

namespace {

// Open frames beyond this many live streams on one link are answered with a Reset rather than
// served.
constexpr int maxLocalStreams = 256;

} // namespace

RequestDispatcher::RequestDispatcher(boost::asio::io_context &io, std::shared_ptr<std::atomic<int>> faults)
    : _io(io)
    , _faults(std::move(faults))
{ }

bool RequestDispatcher::handle(const std::shared_ptr<RelayLink> &link, Frame &frame)
{
    switch (frame.type) {
    case FrameType::Open: return open(link, frame);
    case FrameType::Window: {
        const std::uint32_t credit = decodeWindow(frame.payload);
        // A Window that grants zero credit is treated as a breach.
        if (credit == 0)
            return false;
        const auto found = link->streams.find(frame.stream);
        // A Window for an unknown stream id is ignored rather than counted as a breach.
        if (found != link->streams.end()) {
            found->second->credit += credit;
            found->second->signal.wake();
        }
        return true;
    }
    case FrameType::Data:
    case FrameType::End: return uploadFrame(link, frame);
    case FrameType::Reset: {
        const auto found = link->streams.find(frame.stream);
        if (found != link->streams.end()) {
            // cut() runs before the map's reference is dropped; the exchange keeps its own
            // shared_ptr to the stream.
            found->second->cut();
            link->streams.erase(found);
        }
        return true;
    }
    default: return false; // frames only the relay may receive
    }
}

bool RequestDispatcher::open(const std::shared_ptr<RelayLink> &link, Frame &frame)
{
    // A second Open for a stream id still in use breaks the protocol.
    if (link->streams.count(frame.stream))
        return false;
    auto request = decodeRequest(frame.payload);
    // A request that fails to decode, a share with no LAN server or a full link is refused with a
    // Reset, but the link stays up because the function returns true.
    if (!request || _share.lanPort == 0 || int(link->streams.size()) >= maxLocalStreams) {
        link->send(encodeFrame(FrameType::Reset, frame.stream, {}));
        return true;
    }
    auto stream = std::make_shared<LanStream>(_io, frame.stream);
    // Download credit starts at the window the relay announced in its welcome.
    stream->credit = link->welcome.window;
    if (request->bodyLength) {
        // Only a relay that welcomed us in version 3 sends bodies.
        if (link->welcome.version < 3)
            return false;
        stream->upload = std::make_unique<LanStream::Upload>(_io);
        stream->upload->remaining = *request->bodyLength;
        // A sender that asked to wait gets its body's credit only once the LAN server takes it.
        const bool expect = std::any_of(request->headers.begin(), request->headers.end(),
                                        [](const auto &h) { return h.first == "expect"; });
        stream->upload->awaitingGoAhead = expect;
        // With expect set the upload window is 0, so any Data frame that arrives before more
        // window is granted fails the window check in uploadFrame.
        stream->upload->window = expect ? 0 : link->welcome.window;
    }
    // The stream is registered before the exchange is spawned, so Window, Data and Reset frames
    // arriving next find it.
    link->streams.emplace(frame.stream, stream);
    RelayedExchange::Target target{_share.code, _share.lanPort, factsFor(*link, *request)};
    auto exchange = std::make_shared<RelayedExchange>(_io, link, std::move(stream), std::move(*request),
                                                      std::move(target), _faults);
    // Detached: the exchange lives through the shared_ptr passed to run, and the dispatcher keeps
    // no handle to it.
    boost::asio::co_spawn(_io, RelayedExchange::run(std::move(exchange)), boost::asio::detached);
    return true;
}

bool RequestDispatcher::uploadFrame(const std::shared_ptr<RelayLink> &link, Frame &frame)
{
    // Body frames exist only from protocol version 3.
    if (link->welcome.version < 3)
        return false;
    const auto found = link->streams.find(frame.stream);
    if (found == link->streams.end())
        return true; // the rest of a body whose answer went already
    LanStream::Upload *upload = found->second->upload.get();
    // Bytes beyond the announced length or the window, or after End, break the protocol.
    if (!upload || upload->ended)
        return false;
    // End is accepted only once the announced length has fully arrived; with bodyLength 10, pieces
    // of 4 and 6 leave remaining at 0, and End then sets ended.
    if (frame.type == FrameType::End) {
        if (upload->remaining != 0)
            return false;
        upload->ended = true;
    } else {
        // An empty Data frame is a breach as well.
        if (frame.payload.empty() || frame.payload.size() > upload->remaining || frame.payload.size() > upload->window)
            return false;
        upload->remaining -= frame.payload.size();
        upload->window -= frame.payload.size();
        // The payload is moved into the queue, which is why the frame is taken by non-const
        // reference.
        upload->pieces.push_back(std::move(frame.payload));
    }
    // Wakes whatever waits on the upload for a new piece or for the end.
    upload->signal.wake();
    return true;
}

// Gathers what RelayedExchange uses to choose a body path: the request, the relay's welcome
// options, TLS, socket hand-over support and the size listed for the request.
BodyFacts RequestDispatcher::factsFor(const RelayLink &link, const RelayedRequest &request) const
{
    BodyFacts facts;
    facts.get = request.method == "GET";
    facts.token = !request.token.empty();
    facts.relayAttach = link.welcome.attach;
    facts.relayRaw = link.welcome.raw;
    facts.tls = link.stream.secure();
    facts.canHandOver = canHandOverSockets();
    facts.testNoHandOver = handOffDisabled();
    facts.sink = hasConnectionSink();
    facts.listedSize = listedBodySize(request, _share.sizes, _share.allBytes);
    return facts;
}

} // namespace ventra
