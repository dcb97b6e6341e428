#pragma once

#include "relay_server/connection_quota.h"
#include "relay_server/front_connection.h"
#include "relay_server/listener.h"

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <memory>

class FrontRoutes;
class RelayLoad;
class RelayMetrics;
struct RelaySetup;

// The web front's connections: admitted within the front's quota, each read head by head with
// its deadlines and answered by the routes, until it closes. A connection that ends by an error
// leaves a log line and a count.
class RelayFront
{
public:
    // From a request's first byte (a connection's start for its first request) to its end.
    static constexpr auto headTimeout = std::chrono::seconds(10);
    static constexpr auto idleTimeout = std::chrono::seconds(30);

    // Binds at once; throws RelayStartError.
    RelayFront(boost::asio::io_context &io, const RelaySetup &setup, FrontRoutes &routes, RelayMetrics &metrics,
               RelayLoad &load);
    void start();
    void close();
    std::uint16_t port() const;

private:
    boost::asio::awaitable<void> accept();
    boost::asio::awaitable<void> session(std::shared_ptr<FrontConnection> conn);
    // Heads and answers until the connection closes; throws when it breaks. midRequest says
    // whether a request has begun and not yet been answered.
    boost::asio::awaitable<void> serve(std::shared_ptr<FrontConnection> conn, bool &midRequest);
    // How a session that threw ended: logged and counted unless it was an ordinary end.
    void ended(const FrontConnection &conn, std::exception_ptr error, bool midRequest);

    boost::asio::io_context &_io;
    const RelaySetup &_setup;
    FrontRoutes &_routes;
    RelayMetrics &_metrics;
    RelayLoad &_load;
    Listener _listener;
    ConnectionQuota _quota;
    FrontConnection::Scratch _scratch;
};
