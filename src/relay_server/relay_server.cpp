/*
 * Wires the relay's parts together in the constructor, starts their listeners in start(), and
 * closes them when the drain calls back. Members are built in declaration order: setup, metrics,
 * load, registry, drain, routes, front, tunnels. Each later member takes references to earlier
 * ones, so that order must stay as it is. The metrics endpoint, created only when a metrics host
 * is set, renders counters with gauges read live from the registry, load and drain state.
 */
#include "relay_server/relay_server.h"

#include "relay_server/metrics_endpoint.h"

#include <boost/asio/co_spawn.hpp>

namespace asio = boost::asio;

RelayServer::RelayServer(asio::io_context &io, RelayOptions options)
    : _io(io)
    , _setup(RelaySetup::load(std::move(options)))
    , _registry(_setup.options.maxTunnels, _setup.keptKey, _setup.peerTunnels())
    , _drain(io, _registry, _load, _setup.options.drainSeconds)
    , _routes(_setup, _registry, _drain, _metrics, _load)
    , _front(io, _setup, _routes, _metrics, _load)
    , _tunnels(io, _setup, _registry, _metrics, _load)
{
    const RelayOptions &o = _setup.options;
    if (!o.metricsHost.empty()) {
        try {
            _metricsEndpoint = std::make_unique<MetricsEndpoint>(io, o.metricsHost, o.metricsPort,
                                                                 [this] { return _metrics.render(gauges()); });
        } catch (const boost::system::system_error &e) {
            // A bind failure on the metrics address is turned into a RelayStartError naming the
            // address and the system's message.
            throw RelayStartError(69,
                                  "cannot serve metrics on " + o.metricsHost + ":" + std::to_string(o.metricsPort)
                                      + ": " + e.code().message());
        }
    }
}

RelayServer::~RelayServer()
{
    _front.close();
    _tunnels.close();
    _registry.closeAll(nullptr);
}

void RelayServer::start()
{
    const RelayOptions &o = _setup.options;
    HeapTrim::reserveSocketStates(_io, o.maxConnections + o.maxHandshakes * 17);
    _front.start();
    _tunnels.start();
    if (_metricsEndpoint)
        _metricsEndpoint->start();
}

std::uint16_t RelayServer::metricsPort() const { return _metricsEndpoint ? _metricsEndpoint->port() : 0; }

void RelayServer::drain(std::function<void()> finished)
{
    // RelayDrain decides when the first callback runs; it closes every listener, and finished is
    // handed on to RelayDrain unchanged.
    _drain.start(
        [this] {
            _front.close();
            _tunnels.close();
            if (_metricsEndpoint)
                _metricsEndpoint->close();
        },
        std::move(finished));
}

RelayMetrics::Gauges RelayServer::gauges() const
{
    RelayMetrics::Gauges g;
    g.tunnels = static_cast<std::int64_t>(_registry.size());
    g.downloads = _load.downloads();
    g.frontConnections = _load.frontConnections();
    g.draining = _drain.draining();
    return g;
}
