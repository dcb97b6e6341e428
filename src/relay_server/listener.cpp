/*
 * Owns one TCP acceptor: the constructor binds and listens or throws RelayStartError, next hands
 * out accepted sockets one at a time with the peer as plainAddress gives it, and close ends the
 * waiting. A failed accept other than cancellation is retried after a 50 ms pause; an aborted
 * accept or a closed acceptor makes next return nullopt.
 */
#include "relay_server/listener.h"

#include "relay_server/network_scope.h"
#include "relay_server/relay_setup.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;
using boost::system::error_code;

Listener::Listener(asio::io_context &io, const std::string &host, std::uint16_t port)
    : _acceptor(io)
{
    auto &acceptor = _acceptor;
    using asio::ip::tcp;
    error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    // Only a literal IP address is bound; a host name ends the start with exit code 64.
    if (ec)
        throw RelayStartError(64, "not an IP address: " + host);
    const tcp::endpoint endpoint(address, port);
    acceptor.open(endpoint.protocol(), ec);
    // Each step runs only if the ones before succeeded, so the first error is the one reported,
    // with exit code 69.
    if (!ec)
        acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec)
        acceptor.bind(endpoint, ec);
    if (!ec)
        acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec)
        throw RelayStartError(69, "cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message());
}

asio::awaitable<std::optional<Listener::Accepted>> Listener::next()
{
    auto &acceptor = _acceptor;
    for (;;) {
        error_code ec;
        asio::ip::tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (!ec) {
            // remote_endpoint fails when the peer has already reset the connection; such a socket
            // is closed and the loop accepts again.
            const auto peer = socket.remote_endpoint(ec).address();
            if (!ec)
                co_return Accepted{std::move(socket), plainAddress(peer)};
            socket.close(ec);
            continue;
        }
        if (ec == asio::error::operation_aborted || !acceptor.is_open())
            co_return std::nullopt;
        // An error from the pause is ignored; the loop simply accepts again.
        asio::steady_timer pause(acceptor.get_executor(), std::chrono::milliseconds(50));
        co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
}

void Listener::close()
{
    error_code ignored;
    // Closing cancels a pending accept, which then ends next with nullopt.
    _acceptor.close(ignored);
}

// local_endpoint throws once the acceptor is closed; with port 0 it tells which port the system
// chose.
std::uint16_t Listener::port() const { return _acceptor.local_endpoint().port(); }
