/*
 * Takes each connection on the tunnel port from accept to its TunnelLink. accept admits it against
 * one of two ConnectionQuota budgets and session holds a ticket in that quota from add until
 * handshakeDone. In that window session peeks the first byte to pick TLS or plain, runs the TLS
 * handshake if needed, then lets the link read its first frame, all under one deadline. The slot
 * is released as soon as greet returns, and serve then runs for the life of the link. Every
 * TunnelLink keeps a reference to _linkSettings, so the port must outlive its links.
 */
#include "relay_server/tunnel_port.h"

#include "protocol/byte_stream.h"
#include "protocol/tunnel_frame.h"
#include "relay_server/listener.h"
#include "relay_server/network_scope.h"
#include "relay_server/relay_load.h"
#include "relay_server/relay_metrics.h"
#include "relay_server/relay_setup.h"
#include "relay_server/share_registry.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <optional>

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

TunnelPort::TunnelPort(asio::io_context &io, const RelaySetup &setup, ShareRegistry &registry, RelayMetrics &metrics,
                       RelayLoad &load)
    : _io(io)
    , _setup(setup)
    , _registry(registry)
    , _metrics(metrics)
    , _load(load)
    , _linkSettings{io.get_executor(),
                    setup.key,
                    setup.options.nodePrefix,
                    setup.peerTunnels(),
                    setup.options.heartbeatSeconds,
                    setup.options.maxStreamsPerShare,
                    &metrics}
    , _listener(io, setup.options.listenHost, setup.options.tunnelPort)
    , _handshakes(setup.options.maxHandshakes, setup.options.maxHandshakesPerAddress)
    // Body connections are bounded per address by the downloads its shares may run.
    , _bodyHandshakes(setup.options.maxHandshakes * 16, setup.options.maxHandshakes * 16)
{ }

// The accept loop runs detached on the io_context; start is meant to be called once.
void TunnelPort::start() { asio::co_spawn(_io, accept(), asio::detached); }

void TunnelPort::close() { _listener.close(); }

std::uint16_t TunnelPort::port() const { return _listener.port(); }

awaitable<void> TunnelPort::accept()
{
    for (;;) {
        auto accepted = co_await _listener.next();
        // The loop ends for good when the listener yields no connection.
        if (!accepted)
            co_return;
        // A refused connection is closed at once, with no answer, and its close error is ignored.
        ConnectionQuota *quota = admit(accepted->peer);
        if (!quota) {
            error_code ignored;
            accepted->socket.close(ignored);
            continue;
        }
        // The quota pointer names a member of this port, so it stays valid for as long as the port
        // does.
        asio::co_spawn(_io, session(std::move(accepted->socket), quota), asio::detached);
    }
}

ConnectionQuota *TunnelPort::admit(const asio::ip::address &peer)
{
    const RelayOptions &options = _setup.options;
    // For example, with maxTunnels 100 and maxHandshakes 20, a new connection is refused once the
    // registry's size reaches 120, before either quota is consulted.
    if (int(_registry.size()) >= options.maxTunnels + options.maxHandshakes) {
        _metrics.refused(RelayMetrics::Refusal::Handshakes);
        return nullptr;
    }
    // Shares registered from this address open a body connection per large download: those
    // draw on a budget of their own, as large as the downloads the shares may run.
    if (_bodyHandshakes.count(peer) < _registry.sharesFrom(peer) * options.maxStreamsPerShare
        && _bodyHandshakes.size() < _bodyHandshakes.total())
        return &_bodyHandshakes;
    // Anyone else waits for a handshake slot, a few per address; when all are taken, the
    // oldest connection that has not said its first frame makes room.
    const auto verdict = _handshakes.check(peer, _setup.trustedProxy(peer));
    if (verdict == ConnectionQuota::Verdict::AddressFull) {
        _metrics.refused(RelayMetrics::Refusal::Address);
        return nullptr;
    }
    if (verdict == ConnectionQuota::Verdict::Full) {
        // shedOldest closes the oldest pending connection to make room for this one. When there is
        // none to shed, this connection is refused instead.
        if (!_handshakes.shedOldest()) {
            _metrics.refused(RelayMetrics::Refusal::Handshakes);
            return nullptr;
        }
        _metrics.refused(RelayMetrics::Refusal::Shed);
    }
    return &_handshakes;
}

// Each return path of session after quota->add calls this exactly once, so the slot and the load
// count stay balanced.
void TunnelPort::handshakeDone(ConnectionQuota &quota, ConnectionQuota::Ticket ticket)
{
    quota.release(ticket);
    _load.handshakeEnded();
}

awaitable<void> TunnelPort::session(tcp::socket socket, ConnectionQuota *quota)
{
    error_code ec;
    // Only the remote_endpoint failure is checked, because its result overwrites the no_delay
    // result in ec.
    socket.set_option(tcp::no_delay(true), ec);
    const auto peer = plainAddress(socket.remote_endpoint(ec).address());
    if (ec)
        co_return;
    // One deadline for the whole way to the first frame, TLS included.
    const auto firstFrameBy = Clock::now() + handshakeTimeout;
    // The socket and the optional stream are shared so that closeEarly, held by the quota and the
    // timer, closes whichever one owns the connection at that moment. After stream->reset(),
    // neither reaches it, and shedding goes through the link instead.
    auto stream = std::make_shared<std::optional<ventra::ByteStream>>();
    auto raw = std::make_shared<tcp::socket>(std::move(socket));
    auto closeEarly = [raw, stream] {
        error_code e;
        if (*stream)
            (*stream)->close();
        else
            raw->close(e);
    };
    const ConnectionQuota::Ticket ticket = quota->add(peer, closeEarly);
    _load.handshakeBegan();
    // The handler holds its own timer alive until it runs. cancel makes it run with an error,
    // which skips closeEarly.
    auto deadline = std::make_shared<asio::steady_timer>(_io, firstFrameBy);
    deadline->async_wait([closeEarly, deadline](error_code e) {
        if (!e)
            closeEarly();
    });
    // TLS or not is told by the first byte: a TLS record starts with 22, a hello frame with 1.
    const auto &tls = _setup.tls;
    unsigned char first = 0;
    // message_peek leaves the byte in the socket, so the TLS handshake or the frame reader still
    // reads it.
    co_await raw->async_receive(asio::buffer(&first, 1), tcp::socket::message_peek,
                                asio::redirect_error(use_awaitable, ec));
    // A read error, or a TLS client on a plain port, is closed with no reply.
    if (ec || (first == 22 && !tls)) {
        deadline->cancel();
        raw->close(ec);
        handshakeDone(*quota, ticket);
        co_return;
    }
    // A plain client on a TLS port is sent a GoAway in plain text before the close. An error on
    // that write is ignored.
    if (first != 22 && tls) {
        const std::string refusal =
            ventra::encodeFrame(ventra::FrameType::GoAway, 0, ventra::encodeGoAway("tls-required"));
        co_await asio::async_write(*raw, asio::buffer(refusal), asio::redirect_error(use_awaitable, ec));
        deadline->cancel();
        raw->close(ec);
        handshakeDone(*quota, ticket);
        co_return;
    }
    if (tls) {
        stream->emplace(std::move(*raw), *tls);
        co_await (*stream)->tls()->async_handshake(asio::ssl::stream_base::server,
                                                   asio::redirect_error(use_awaitable, ec));
    } else {
        stream->emplace(std::move(*raw));
    }
    deadline->cancel();
    // A failed TLS handshake lands here, and so does one cut off by the deadline closing the
    // stream.
    if (ec) {
        (*stream)->close();
        handshakeDone(*quota, ticket);
        co_return;
    }
    auto link =
        std::make_shared<TunnelLink>(_registry, _linkSettings, std::move(**stream), peer, ++_tunnelIds, firstFrameBy);
    stream->reset();
    // Until its first frame the connection may make room for a newer one.
    quota->setShed(ticket, [weak = std::weak_ptr<TunnelLink>(link)] {
        if (auto l = weak.lock())
            l->shed();
    });
    // greet is bounded by the rest of firstFrameBy. The slot is held through it, so a link counts
    // against the quota until its first frame is read.
    const bool registered = co_await link->greet();
    handshakeDone(*quota, ticket);
    co_await link->serve(registered);
}
