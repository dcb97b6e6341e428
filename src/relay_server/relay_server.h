#pragma once

#include "relay_server/front_routes.h"
#include "relay_server/relay_drain.h"
#include "relay_server/relay_front.h"
#include "relay_server/relay_load.h"
#include "relay_server/relay_metrics.h"
#include "relay_server/relay_options.h"
#include "relay_server/relay_setup.h"
#include "relay_server/share_registry.h"
#include "relay_server/tunnel_port.h"

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class MetricsEndpoint;

// The relay: the web front and the tunnel port, on one thread. It owns the parts and wires
// them; each does one job (see the headers included above).
class RelayServer
{
public:
    // Binds every port and reads every file; throws RelayStartError.
    RelayServer(boost::asio::io_context &io, RelayOptions options);
    ~RelayServer();
    void start();

    std::uint16_t frontPort() const { return _front.port(); }
    std::uint16_t tunnelPort() const { return _tunnels.port(); }
    std::uint16_t metricsPort() const;
    // The prefix of the public codes this node hands out ("" outside a cluster).
    const std::string &nodePrefix() const { return _setup.options.nodePrefix; }

    // SIGTERM: no new tunnels, shares told to move to other nodes, running downloads finish for
    // at most --drain-seconds; then everything closes and finished runs.
    void drain(std::function<void()> finished);

private:
    RelayMetrics::Gauges gauges() const;

    boost::asio::io_context &_io;
    const RelaySetup _setup;
    RelayMetrics _metrics;
    RelayLoad _load;
    ShareRegistry _registry;
    RelayDrain _drain;
    FrontRoutes _routes;
    RelayFront _front;
    TunnelPort _tunnels;
    std::unique_ptr<MetricsEndpoint> _metricsEndpoint;
};
