/*
 * Runs the web front. Accept admits each connection against the quota, wraps it in a plain or TLS
 * stream and spawns a session. The session counts it in the load, arms its deadline and runs
 * serve, which reads heads one by one and hands each request to the routes until they say stop. A
 * session that throws goes through ended, which decides whether the end is logged and counted.
 * Every session, however it ends, closes its connection and frees its quota ticket.
 */
#include "relay_server/relay_front.h"

#include "relay_server/front_request.h"
#include "relay_server/front_routes.h"
#include "relay_server/http_answer.h"
#include "relay_server/listener.h"
#include "relay_server/log_line.h"
#include "relay_server/network_scope.h"
#include "relay_server/relay_load.h"
#include "relay_server/relay_metrics.h"
#include "relay_server/relay_pages.h"
#include "relay_server/relay_setup.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <stdexcept>

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using boost::system::error_code;

// The per-address cap never exceeds the total: with 100 connections and 200 per address, one
// address may hold all 100.
RelayFront::RelayFront(asio::io_context &io, const RelaySetup &setup, FrontRoutes &routes, RelayMetrics &metrics,
                       RelayLoad &load)
    : _io(io)
    , _setup(setup)
    , _routes(routes)
    , _metrics(metrics)
    , _load(load)
    , _listener(io, setup.options.listenHost, setup.options.listenPort)
    // A client address gets a share of the front well below the whole of it.
    , _quota(setup.options.maxConnections,
             std::min(setup.options.maxConnectionsPerAddress, setup.options.maxConnections))
{ }

void RelayFront::start() { asio::co_spawn(_io, accept(), asio::detached); }

void RelayFront::close() { _listener.close(); }

std::uint16_t RelayFront::port() const { return _listener.port(); }

awaitable<void> RelayFront::accept()
{
    for (;;) {
        auto accepted = co_await _listener.next();
        // An empty result from next ends the accept loop.
        if (!accepted)
            co_return;
        tcp::socket socket = std::move(accepted->socket);
        const auto peer = accepted->peer;
        error_code ec;
        // A full front first sheds connections that have not sent a whole head yet: a crowd of
        // slow ones cannot keep receivers out.
        const auto verdict = _quota.check(peer, _setup.trustedProxy(peer));
        // AddressFull is always refused. Full admits the newcomer only when shedOldest made room,
        // and counts that as Shed; otherwise the newcomer is refused as Connections.
        if (verdict == ConnectionQuota::Verdict::AddressFull
            || (verdict == ConnectionQuota::Verdict::Full && !_quota.shedOldest())) {
            _metrics.refused(verdict == ConnectionQuota::Verdict::AddressFull ? RelayMetrics::Refusal::Address
                                                                              : RelayMetrics::Refusal::Connections);
            socket.close(ec);
            continue;
        }
        if (verdict == ConnectionQuota::Verdict::Full)
            _metrics.refused(RelayMetrics::Refusal::Shed);
        socket.set_option(tcp::no_delay(true), ec);
        auto conn = _setup.tls
            ? std::make_shared<FrontConnection>(_io.get_executor(), ventra::ByteStream(std::move(socket), *_setup.tls),
                                                peer)
            : std::make_shared<FrontConnection>(_io.get_executor(), ventra::ByteStream(std::move(socket)), peer);
        // The callback lets the quota close this connection, and because it holds the connection
        // weakly it never keeps a finished one alive.
        conn->ticket = _quota.add(peer, [weak = std::weak_ptr<FrontConnection>(conn)] {
            if (auto c = weak.lock())
                c->close();
        });
        asio::co_spawn(_io, session(conn), asio::detached);
    }
}

awaitable<void> RelayFront::session(std::shared_ptr<FrontConnection> conn)
{
    _load.frontOpened();
    // The first head (and the TLS handshake) must be done within headTimeout of connecting.
    conn->deadline.expires_after(headTimeout);
    asio::co_spawn(_io, FrontConnection::watch(conn), asio::detached);
    bool midRequest = false;
    std::exception_ptr error;
    try {
        co_await serve(conn, midRequest);
    } catch (...) {
        error = std::current_exception();
    }
    // Only an exception reaches ended; a normal return is neither logged nor counted.
    if (error)
        ended(*conn, error, midRequest);
    // Runs on every exit, so the quota slot and the load count are freed however serve ended.
    conn->close();
    _quota.release(conn->ticket);
    _load.frontClosed();
}

awaitable<void> RelayFront::serve(std::shared_ptr<FrontConnection> conn, bool &midRequest)
{
    if (auto *tls = conn->stream.tls())
        co_await tls->async_handshake(asio::ssl::stream_base::server, use_awaitable);
    std::string pending;
    bool first = true;
    while (!conn->closed) {
        // Between requests the connection is idle; from the first byte of the next head, the
        // whole head has headTimeout, however slowly it trickles in (no renewal per read).
        bool begun = first || !pending.empty();
        // Example: after an answer, if bytes of the next request are already in pending, the head
        // deadline starts now. With pending empty, the connection gets idleTimeout until its next
        // byte arrives.
        if (!first)
            conn->deadline.expires_after(begun ? headTimeout : idleTimeout);
        first = false;
        // Bytes already pending mean a request has begun, so a break from now on counts as
        // mid-request.
        midRequest = !pending.empty();
        FrontRequest request;
        FrontRequest::Feed state = FrontRequest::Feed::NeedMore;
        for (;;) {
            std::size_t used = 0;
            // feed reports in used how many pending bytes it took, and they are dropped before any
            // more are read.
            state = request.feed(pending, used);
            pending.erase(0, used);
            if (state != FrontRequest::Feed::NeedMore)
                break;
            co_await conn->readMore(pending, _scratch);
            midRequest = true;
            // Only the first read after an idle wait switches the deadline to headTimeout; later
            // reads do not renew it.
            if (!std::exchange(begun, true))
                conn->deadline.expires_after(headTimeout);
        }
        // A head that fails to parse gets its error status, and the loop ends, which closes the
        // connection.
        if (state == FrontRequest::Feed::Error) {
            _metrics.refused(RelayMetrics::Refusal::BadRequest);
            HttpAnswer a;
            a.status = request.errorStatus();
            a.body = RelayPages::notice("en", RelayPages::Notice::BadRequest);
            co_await conn->write(a.render(request.isHead(), false));
            break;
        }
        // From here the connection has sent a whole head, so it is no longer one the quota sheds
        // first.
        _quota.proven(conn->ticket);
        if (!co_await _routes.answer(conn, request, pending))
            break;
    }
    if (conn->bodyUnread)
        co_await conn->closeAfterUnreadBody(_scratch);
}

void RelayFront::ended(const FrontConnection &conn, std::exception_ptr error, bool midRequest)
{
    // The reason stays Internal unless a system error shows a TLS or network cause.
    RelayMetrics::FrontError reason = RelayMetrics::FrontError::Internal;
    std::string what;
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error &e) {
        const error_code code = e.code();
        // eof, reset, broken pipe and a truncated TLS stream all mean the peer went away.
        const bool peerLeft = code == asio::error::eof || code == asio::error::connection_reset
            || code == asio::error::broken_pipe || code == asio::ssl::error::stream_truncated;
        // The node closed it (a deadline, a newcomer, its own answer), or the receiver left
        // between requests: the ordinary ends of a connection, neither logged nor counted.
        if (conn.closed || (peerLeft && !midRequest))
            return;
        // A truncated TLS stream that got this far happened mid-request and is counted as TLS.
        const bool tls =
            code.category() == asio::error::get_ssl_category() || code == asio::ssl::error::stream_truncated;
        reason = tls ? RelayMetrics::FrontError::Tls : RelayMetrics::FrontError::Network;
        what = code.message();
    } catch (const std::logic_error &e) {
        // A programming error: the node serves on, but says so loudly.
        what = std::string("logic error: ") + e.what();
    } catch (const std::exception &e) {
        what = e.what();
    } catch (...) {
        what = "unknown exception";
    }
    _metrics.frontSessionFailed(reason);
    LogLine("front")
        .add("peer", conn.peer.to_string())
        .add("outcome", "error")
        .add("reason", RelayMetrics::name(reason))
        .add("request", midRequest)
        .add("error", what)
        .write();
}
