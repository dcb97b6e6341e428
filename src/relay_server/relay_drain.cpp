// RelayServer: draining before a stop, so a rolling restart loses no download that can finish.
#include "log_line.h"
#include "metrics_endpoint.h"
#include "relay_server.h"
#include "tunnel_link.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

std::string RelayServer::drainTarget()
{
    const std::vector<std::string> others = peerTunnels();
    if (others.empty())
        return {};
    return others[_drainTurn++ % others.size()];
}

void RelayServer::drain(std::function<void()> finished)
{
    if (_draining)
        return;
    _draining = true;
    _drainFinished = std::move(finished);
    _drainDeadline = Clock::now() + std::chrono::seconds(_options.drainSeconds);
    // Each share that can move is told where; it keeps serving here until it has registered
    // there, so no request finds it nowhere. The others stay until their downloads end.
    int told = 0;
    const auto links = _links;
    for (const auto &[key, link] : links) {
        if (link->drainTo(drainTarget()))
            ++told;
    }
    LogLine("drain")
        .add("phase", "start")
        .add("tunnels", static_cast<std::int64_t>(links.size()))
        .add("moving", told)
        .add("downloads", _downloads)
        .add("seconds", _options.drainSeconds)
        .write();
    asio::co_spawn(_io, drainWatch(), asio::detached);
}

asio::awaitable<void> RelayServer::drainWatch()
{
    asio::steady_timer tick(_io);
    const auto started = Clock::now();
    bool waited = true;
    for (;;) {
        bool moving = false;
        for (const auto &[key, link] : _links)
            moving = moving || link->moving();
        if (_downloads == 0 && !moving)
            break;
        if (Clock::now() >= _drainDeadline) {
            waited = false;
            break;
        }
        tick.expires_after(std::chrono::milliseconds(50));
        boost::system::error_code ec;
        co_await tick.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    }
    LogLine("drain")
        .add("phase", "end")
        .add("outcome", waited ? "done" : "deadline")
        .add("tunnels", static_cast<std::int64_t>(_links.size()))
        .add("downloads_cut", _downloads)
        .addMs("ms", std::chrono::duration<double, std::milli>(Clock::now() - started).count())
        .write();
    boost::system::error_code ignored;
    _front.close(ignored);
    _tunnel.close(ignored);
    if (_metricsEndpoint)
        _metricsEndpoint->close();
    const auto links = _links;
    for (const auto &[key, link] : links) {
        link->setEndReason("drained");
        link->close(false);
    }
    if (_drainFinished)
        std::exchange(_drainFinished, nullptr)();
}
