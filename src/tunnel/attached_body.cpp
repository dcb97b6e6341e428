/*
 * Opens a second connection to the exact relay endpoint and transport of an existing link and
 * claims it for one stream. It sends an Attach frame carrying the token, then expects the same
 * Attach header back with no payload. send then writes the body raw: first the bytes already read
 * from the LAN, then the rest pumped from the LAN socket, and it closes the connection to end the
 * body.
 */
#include "tunnel/attached_body.h"

#include "protocol/byte_pump.h"
#include "protocol/log.h"
#include "tunnel/relay_dialer.h"

#include <boost/system/system_error.hpp>

#include <algorithm>

namespace ventra {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

asio::awaitable<std::optional<ByteStream>> AttachedBody::open(asio::io_context &io,
                                                              const std::shared_ptr<RelayLink> &link, std::uint32_t id,
                                                              const std::string &token)
{
    error_code ec;
    const tcp::endpoint relay = link->stream.socket().remote_endpoint(ec);
    if (ec)
        co_return std::nullopt;
    const bool secure = link->stream.secure();
    DialOutcome dialed = co_await dialRelay(io, std::vector<tcp::endpoint>(1, relay), secure, link->host);
    if (!dialed.link) {
        logDebug({"no link to the relay at ", link->host, ":", std::to_string(relay.port()),
                  secure ? " over TLS: " : ": ", dialed.error ? dialed.error.message() : std::string("timed out")});
        co_return std::nullopt;
    }
    const std::shared_ptr<RelayLink> carrier = std::move(dialed.link);
    // The deadline kills the carrier, which makes a pending write or read throw into the catch
    // below, or leaves dead set.
    asio::steady_timer deadline(io);
    deadline.expires_after(connectTimeout);
    deadline.async_wait([carrier](error_code e) {
        if (!e)
            carrier->kill();
    });
    // The relay's acceptance is exactly one frame header, with no payload.
    std::string answer(frameHeaderSize, '\0');
    try {
        co_await carrier->stream.writeAll(asio::buffer(encodeFrame(FrameType::Attach, id, token)));
        std::size_t got = 0;
        // readSome may return fewer bytes than asked, so it loops until the header is whole.
        while (got < answer.size())
            got += co_await carrier->stream.readSome(asio::buffer(answer.data() + got, answer.size() - got));
    } catch (const boost::system::system_error &e) {
        logDebug({"the relay did not take a body connection: ", e.what()});
        carrier->kill();
        co_return std::nullopt;
    }
    deadline.cancel();
    // The dead check catches a deadline that fired just as the read finished.
    if (carrier->dead || answer != encodeFrame(FrameType::Attach, id, {})) {
        carrier->kill();
        co_return std::nullopt;
    }
    co_return std::move(carrier->stream);
}

asio::awaitable<bool> AttachedBody::send(ByteStream &body, LanStream &stream, boost::beast::flat_buffer &early,
                                         std::uint64_t length)
{
    std::uint64_t sent = 0;
    bool open = true;
    if (early.size() > 0) {
        // early may hold more than the body. For example, with 10 KB early and a length of 4 KB, 4
        // KB is written and nothing is pumped.
        const std::size_t first = std::min<std::uint64_t>(early.size(), length);
        try {
            co_await body.writeAll(asio::buffer(early.data().data(), first));
            sent = first;
        } catch (const boost::system::system_error &e) {
            logDebug({"body connection closed while writing: ", e.what()});
            open = false;
        }
    }
    if (open && sent < length && !stream.reset)
        sent += co_await pumpBytes(stream.socket, body, length - sent);
    // Closing ends the body; one cut short leaves the receiver a short download, never a wrong one.
    body.close();
    // The result is true only if every byte went and the LAN side was not reset.
    co_return sent == length && !stream.reset;
}

} // namespace ventra
