/*
 * Carries the body of one relayed exchange between the receiver's connection and a share, in one
 * of three forms: Data frames queued on the RelayStream by the tunnel link, request body bytes
 * read from the sender and sent as Data frames, or a body connection pumped straight through
 * (after RawAnswer reads its head from that connection). Each form waits on the stream's
 * WakeSignal, which the link wakes when frames, credit or a break arrive. Each form also pushes
 * the connection's deadline forward as it goes. When a body is cut short, abandon tells the link,
 * which drops the stream and sends the share a Reset; a body that ends properly leaves through
 * finished or the share's End.
 */
#include "relay_server/relayed_body.h"

#include "protocol/byte_pump.h"
#include "relay_server/forwarded_request.h"
#include "relay_server/front_connection.h"
#include "relay_server/raw_head.h"
#include "relay_server/tunnel_link.h"

#include <vector>

namespace asio = boost::asio;
using asio::awaitable;

FramedBody::FramedBody(FrontConnection &conn, TunnelLink &link, std::shared_ptr<RelayStream> stream,
                       RequestTally &tally)
    : _conn(conn)
    , _link(link)
    , _stream(std::move(stream))
    , _tally(tally)
{ }

awaitable<bool> FramedBody::forward()
{
    RelayStream &stream = *_stream;
    std::vector<std::string> batch;
    std::vector<asio::const_buffer> buffers;
    // Each pass writes everything queued so far, then waits; the link's frame handler appends
    // pieces and wakes the signal.
    for (;;) {
        if (!stream.pieces.empty()) {
            batch.clear();
            buffers.clear();
            std::size_t bytes = 0;
            // Moving the pieces out empties the queue before the write suspends, so pieces that
            // arrive during the write wait for the next pass.
            while (!stream.pieces.empty()) {
                bytes += stream.pieces.front().size();
                batch.push_back(std::move(stream.pieces.front()));
                stream.pieces.pop_front();
            }
            for (const auto &b : batch)
                buffers.push_back(asio::buffer(b));
            _conn.deadline.expires_after(ForwardedRequest::stallTimeout);
            try {
                co_await _conn.stream.writeAll(buffers);
            } catch (const boost::system::system_error &e) {
                _tally.error = e.code().message(); // the receiver went away
                _conn.close();
            }
            // Checked after the write as well as in the catch: the connection may also be closed
            // elsewhere while the write is suspended.
            if (_conn.closed) {
                _link.abandon(_stream);
                co_return false;
            }
            _tally.bytes += bytes;
            // Credit goes back only after the bytes are written. The link batches it, so the
            // share's window stays bounded by what the receiver actually took.
            _link.consumed(_stream, bytes);
            for (auto &piece : batch)
                _link.recycle(std::move(piece));
            continue;
        }
        // The End is honoured only once the queue is empty, so every received byte is written
        // before true.
        if (stream.ended)
            co_return true;
        if (stream.broken || !_link.alive() || _conn.closed) {
            // The receiver sees a short body, never wrong bytes.
            _link.abandon(_stream);
            _conn.close();
            co_return false;
        }
        _conn.deadline.expires_after(ForwardedRequest::stallTimeout);
        co_await stream.signal.wait();
    }
}

UploadBody::UploadBody(FrontConnection &conn, TunnelLink &link, std::shared_ptr<RelayStream> stream,
                       RequestTally &tally)
    : _conn(conn)
    , _link(link)
    , _stream(std::move(stream))
    , _tally(tally)
{ }

awaitable<UploadBody::Outcome> UploadBody::forward(std::string &pending, std::uint64_t length, bool expectContinue)
{
    RelayStream &stream = *_stream;
    // The share answered early (a refusal), or one side is gone.
    const auto settled = [&]() -> std::optional<Outcome> {
        if (stream.head)
            return Outcome::Answered;
        if (stream.broken || !_link.alive() || _conn.closed)
            return Outcome::Failed;
        return std::nullopt;
    };
    // One deadline for the whole wait for the first credit; the wakes in the loop below do not
    // extend it.
    if (expectContinue)
        _conn.deadline.expires_after(ForwardedRequest::answerTimeout);
    while (expectContinue) {
        if (const auto outcome = settled())
            co_return *outcome;
        // The sender is told to go ahead only when the share can take bytes, so none are read that
        // could not be framed.
        if (stream.uploadCredit > 0) {
            static const std::string goAhead = "HTTP/1.1 100 Continue\r\n\r\n";
            const bool written = co_await _conn.write(goAhead);
            if (!written)
                co_return Outcome::Failed;
            break;
        }
        co_await stream.signal.wait();
    }
    while (_tally.uploaded < length) {
        if (const auto outcome = settled())
            co_return *outcome;
        if (stream.uploadCredit == 0) {
            _conn.deadline.expires_after(ForwardedRequest::stallTimeout);
            co_await stream.signal.wait();
            continue;
        }
        // For example, with 5000 bytes of credit and 3000 bytes still to send, want is 3000
        // (assuming frameLimit is larger).
        const std::size_t want =
            std::min<std::uint64_t>({stream.uploadCredit, TunnelLink::frameLimit, length - _tally.uploaded});
        std::string frame = _link.spareFrame();
        // Room for the header is kept at the front and filled in once the payload size is known.
        frame.resize(ventra::frameHeaderSize);
        std::size_t got = 0;
        // Body bytes that were read along with the head go out before anything new is read.
        if (!pending.empty()) {
            got = std::min(pending.size(), want);
            frame.append(pending, 0, got);
            pending.erase(0, got);
        } else {
            if (_scratch.size() < want)
                _scratch.resize(TunnelLink::frameLimit);
            // The link calls this on a Response, a Reset or its own close, which cancels the
            // pending read so that settled() below can report the outcome.
            stream.interruptUpload = [&conn = _conn] {
                boost::system::error_code ignored;
                conn.stream.socket().cancel(ignored);
            };
            try {
                got = co_await _conn.stream.readSome(asio::buffer(_scratch.data(), want));
            } catch (const boost::system::system_error &e) {
                // A read cancelled because of the share's answer or break is not the sender's
                // fault, so the connection stays open for the answer.
                if (!stream.head && !stream.broken) {
                    _tally.error = e.code().message(); // the sender went away, or stalled past its deadline
                    _conn.close();
                }
            }
            stream.interruptUpload = nullptr;
            // The share answered (or gave up) while the sender was silent, or the sender went.
            if (const auto outcome = settled())
                co_return *outcome;
            frame.append(_scratch.data(), got);
        }
        ventra::writeFrameHeader(frame.data(), ventra::FrameType::Data, stream.id, static_cast<std::uint32_t>(got));
        // Window frames add credit back in the link's handler, capped so the total never exceeds
        // the window.
        stream.uploadCredit -= got;
        _tally.uploaded += got;
        _conn.deadline.expires_after(ForwardedRequest::stallTimeout);
        _link.carry(std::move(frame));
    }
    // When length is zero, the loop never runs and End goes at once.
    _link.carry(ventra::encodeFrame(ventra::FrameType::End, stream.id, {}));
    co_return Outcome::Whole;
}

AttachedBody::AttachedBody(FrontConnection &conn, TunnelLink &link, std::shared_ptr<RelayStream> stream,
                           RequestTally &tally)
    : _conn(conn)
    , _link(link)
    , _stream(std::move(stream))
    , _tally(tally)
{ }

awaitable<bool> AttachedBody::forward(std::uint64_t length)
{
    RelayStream &stream = *_stream;
    // Early bytes beyond the announced length mean the answer carries more than it said; it is
    // refused before anything is written.
    if (!stream.body || stream.early.size() > length) {
        _link.abandon(_stream);
        co_return false;
    }
    std::uint64_t moved = 0;
    if (!stream.early.empty()) {
        try {
            co_await _conn.stream.writeAll(asio::buffer(stream.early));
            moved = stream.early.size();
            _tally.bytes = moved;
        } catch (const boost::system::system_error &e) {
            _tally.error = e.code().message(); // the receiver went away
            _conn.close();
        }
    }
    const std::uint64_t early = moved;
    // The pump starts only if all the early bytes were written; it moves the remaining length −
    // early bytes.
    if (moved == stream.early.size() && moved < length)
        moved += co_await ventra::pumpBytes(*stream.body, _conn.stream, length - early, [&](std::uint64_t n) {
            _tally.bytes = early + n;
            _conn.deadline.expires_after(ForwardedRequest::stallTimeout);
        });
    stream.body->close();
    // A failed early write leaves moved at 0, so it ends here too, as does a pump that stopped
    // short.
    if (moved != length) {
        // The receiver sees a short body, never wrong bytes.
        _link.abandon(_stream);
        co_return false;
    }
    // A complete body needs no Reset; finished only drops the stream, and closes a moved link once
    // its last stream is gone.
    _link.finished(_stream);
    co_return true;
}

awaitable<bool> RawAnswer::readHead(RelayStream &stream, RequestTally &tally)
{
    std::string bytes;
    for (;;) {
        // The whole buffer is parsed again on each pass, starting with the empty one; any status
        // other than Done or Bad reads more.
        const RawHead parsed = RawHead::parse(bytes);
        if (parsed.status == RawHead::Status::Done) {
            stream.head = parsed.head;
            stream.early = bytes.substr(parsed.consumed);
            // Nothing may follow the body: a LAN answer never sends more than it announced.
            co_return stream.early.size() <= parsed.length;
        }
        if (parsed.status == RawHead::Status::Bad || !stream.body)
            co_return false;
        // Never beyond the limit: the receiver's deadline bounds the wait, this the memory.
        const std::size_t at = bytes.size();
        // The read may fill only up to RawHead::limit, after which the string is cut back to the
        // bytes actually received.
        bytes.resize(RawHead::limit);
        try {
            bytes.resize(at + co_await stream.body->readSome(asio::buffer(bytes.data() + at, bytes.size() - at)));
        } catch (const boost::system::system_error &e) {
            tally.error = e.code().message(); // the share's body connection ended before its head
            co_return false;
        }
    }
}
