/*
 * Drains the node before it stops. Start refuses new tunnels and tells each share to move; watch
 * then polls until no download runs and no share is still moving, or until the deadline. After
 * that it closes the ports, closes every remaining tunnel and calls finished once.
 */
#include "relay_server/relay_drain.h"

#include "relay_server/log_line.h"
#include "relay_server/relay_load.h"
#include "relay_server/share_registry.h"
#include "relay_server/tunnel_link.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

RelayDrain::RelayDrain(asio::io_context &io, ShareRegistry &registry, const RelayLoad &load, int seconds)
    : _io(io)
    , _registry(registry)
    , _load(load)
    , _seconds(seconds)
{ }

void RelayDrain::start(std::function<void()> closePorts, std::function<void()> finished)
{
    // A second start is ignored, along with the callbacks it was given.
    if (_draining)
        return;
    _draining = true;
    _registry.stopTaking();
    _closePorts = std::move(closePorts);
    _finished = std::move(finished);
    _deadline = Clock::now() + std::chrono::seconds(_seconds);
    // Each share that can move is told where; it keeps serving here until it has registered
    // there, so no request finds it nowhere. The others stay until their downloads end.
    int told = 0;
    const ShareRegistry::Links links = _registry.links();
    for (const auto &[key, link] : links) {
        // drainTo returns true for the shares that were told where to go, and only those are
        // counted as moving.
        if (link->drainTo(_registry.moveTarget()))
            ++told;
    }
    LogLine("drain")
        .add("phase", "start")
        .add("tunnels", static_cast<std::int64_t>(links.size()))
        .add("moving", told)
        .add("downloads", _load.downloads())
        .add("seconds", _seconds)
        .write();
    asio::co_spawn(_io, watch(), asio::detached);
}

asio::awaitable<void> RelayDrain::watch()
{
    asio::steady_timer tick(_io);
    const auto started = Clock::now();
    bool waited = true;
    for (;;) {
        // Polls every 50 ms, reading downloads and moving shares afresh on each turn.
        if (_load.downloads() == 0 && !_registry.anyMoving())
            break;
        // Past the deadline the wait ends anyway, and downloads still running are logged as
        // downloads_cut.
        if (Clock::now() >= _deadline) {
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
        .add("tunnels", static_cast<std::int64_t>(_registry.size()))
        .add("downloads_cut", _load.downloads())
        .addMs("ms", std::chrono::duration<double, std::milli>(Clock::now() - started).count())
        .write();
    // The ports close first, then the remaining tunnels, then finished runs.
    if (_closePorts)
        _closePorts();
    _registry.closeAll("drained");
    if (_finished)
        std::exchange(_finished, nullptr)();
}
