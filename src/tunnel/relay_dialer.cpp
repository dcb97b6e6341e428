/*
 * Turns a relay's host and port into endpoints and dials them into a RelayLink. resolveRelay uses
 * a literal address as it is, parsing the port by hand, and otherwise polls a HostLookup with a
 * growing pause so that stopped() is checked between polls. dialRelay builds a TCP or TLS stream
 * under one deadline that covers both the connect and the handshake. It returns either a live link
 * tagged with its host, or the error and what TLS showed.
 */
#include "tunnel/relay_dialer.h"

#include "tunnel/host_lookup.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/steady_timer.hpp>

#ifndef VENTRA_NO_TLS
#include "tunnel/tls_client.h"
#endif

#include <algorithm>

namespace ventra {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// The pause doubles from 1 ms and then stays at 50 ms (1, 2, 4, 8, 16, 32, 50, 50), so a quick
// lookup is seen soon and a slow one costs at most 20 polls a second.
constexpr auto lookupPollFirst = std::chrono::milliseconds(1);
constexpr auto lookupPollMost = std::chrono::milliseconds(50);

} // namespace

asio::awaitable<std::vector<tcp::endpoint>> resolveRelay(asio::io_context &io, const std::string &host,
                                                         const std::string &port, const std::function<bool()> &stopped)
{
    std::vector<tcp::endpoint> out;
    error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (!ec) {
        unsigned long number = 0;
        // A non-digit, or a digit arriving once the value is at 65536 or more, pins it at 65536:
        // "7000" gives 7000 and "70x" gives 65536. An empty or zero port is refused below, which
        // leaves the list empty.
        for (const char c : port)
            number = c >= '0' && c <= '9' && number < 65536 ? number * 10 + static_cast<unsigned long>(c - '0') : 65536;
        if (number > 0 && number < 65536)
            out.emplace_back(address, static_cast<std::uint16_t>(number));
        co_return out;
    }
    HostLookup lookup(host, port);
    asio::steady_timer timer(io);
    auto pause = lookupPollFirst;
    while (!stopped() && lookup.poll() == HostLookup::State::Pending) {
        timer.expires_after(pause);
        co_await timer.async_wait(capture(ec));
        pause = std::min<std::chrono::milliseconds>(pause * 2, lookupPollMost);
    }
    if (!stopped())
        out = lookup.endpoints();
    co_return out;
}

asio::awaitable<DialOutcome> dialRelay(asio::io_context &io, const std::vector<tcp::endpoint> &endpoints, bool secure,
                                       const std::string &host)
{
    DialOutcome out;
#ifndef VENTRA_NO_TLS
    auto link = secure ? std::make_shared<RelayLink>(io, tlsClientStream(io))
                       : std::make_shared<RelayLink>(io, ByteStream(tcp::socket(io)));
#else
    (void)secure;
    (void)host;
    auto link = std::make_shared<RelayLink>(io, ByteStream(tcp::socket(io)));
#endif
    auto deadline = std::make_shared<asio::steady_timer>(io);
    deadline->expires_after(connectTimeout);
    // A cancelled wait passes an error, so only a real expiry kills the link; that closes its
    // stream under the pending connect or handshake.
    deadline->async_wait([link, deadline](error_code ec) {
        if (!ec)
            link->kill();
    });
    error_code ec;
    co_await asio::async_connect(link->stream.socket(), endpoints, capture(ec));
    if (!ec && !link->dead) {
        link->stream.socket().set_option(tcp::no_delay(true), ec);
        ec = {};
#ifndef VENTRA_NO_TLS
        if (link->stream.secure()) {
            const TlsOutcome tls = co_await tlsClientHandshake(link->stream, host);
            ec = tls.error;
            out.tlsAnswered = tls.answered;
            out.tlsUnanswered = ec && !tls.answered;
        }
#endif
    }
    deadline->cancel();
    out.error = ec;
    if (ec || link->dead) {
        link->kill();
        co_return out;
    }
    link->host = host;
    out.link = std::move(link);
    co_return out;
}

} // namespace ventra
