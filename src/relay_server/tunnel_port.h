#pragma once

#include "relay_server/connection_quota.h"
#include "relay_server/listener.h"
#include "relay_server/tunnel_link.h"

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>

class RelayLoad;
class RelayMetrics;
class ShareRegistry;
struct RelaySetup;

// The port shares connect to: admits connections within the handshake quotas, tells TLS from
// plain by the first byte, and hands each connection to a TunnelLink once it is through.
class TunnelPort
{
public:
    // From the tunnel connection's first moment to its first frame, TLS handshake included.
    static constexpr auto handshakeTimeout = std::chrono::seconds(5);

    // Binds at once; throws RelayStartError.
    TunnelPort(boost::asio::io_context &io, const RelaySetup &setup, ShareRegistry &registry, RelayMetrics &metrics,
               RelayLoad &load);
    void start();
    void close();
    std::uint16_t port() const;

private:
    boost::asio::awaitable<void> accept();
    // The quota a new tunnel connection counts against, or null when it is refused.
    ConnectionQuota *admit(const boost::asio::ip::address &peer);
    boost::asio::awaitable<void> session(boost::asio::ip::tcp::socket socket, ConnectionQuota *quota);
    // The first frame was read (or the connection ended before it): it leaves the quota.
    void handshakeDone(ConnectionQuota &quota, ConnectionQuota::Ticket ticket);

    boost::asio::io_context &_io;
    const RelaySetup &_setup;
    ShareRegistry &_registry;
    RelayMetrics &_metrics;
    RelayLoad &_load;
    LinkSettings _linkSettings;
    Listener _listener;
    ConnectionQuota _handshakes; // tunnel connections before their first frame
    ConnectionQuota _bodyHandshakes; // the same, from addresses whose shares are registered
    std::uint64_t _tunnelIds = 0;
};
