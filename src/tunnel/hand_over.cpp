/*
 * Opens a body connection to the relay with the attach token and offers it to the connection sink
 * along with the LAN request. The outcome says either that the sink took it, or which open
 * connection the sink left behind.
 */
#include "tunnel/hand_over.h"

#include "tunnel/attached_body.h"
#include "tunnel/socket_handoff.h"

namespace ventra {

boost::asio::awaitable<HandOver::Outcome> HandOver::attempt(boost::asio::io_context &io,
                                                            const std::shared_ptr<RelayLink> &link,
                                                            const LanStream &stream, const std::string &token,
                                                            const std::string &lanRequest)
{
    Outcome out;
    out.declined = co_await AttachedBody::open(io, link, stream.id, token);
    if (stream.reset || link->dead || !out.declined)
        co_return out;
    if (handOverSocket(out.declined->socket(), lanRequest)) {
        // Closed, not shut down: the application's descriptor carries the connection on.
        boost::system::error_code ignored;
        out.declined->socket().close(ignored);
        out.declined.reset();
        ResponseHead raw;
        raw.raw = true;
        // A head marked raw tells the relay that the application writes the whole answer on the
        // handed-over connection.
        link->send(encodeFrame(FrameType::Response, stream.id, encodeResponseHead(raw)));
        out.taken = true;
    }
    co_return out;
}

} // namespace ventra
