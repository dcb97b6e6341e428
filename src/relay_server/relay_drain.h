#pragma once

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <functional>

class RelayLoad;
class ShareRegistry;

// Draining before a stop, so a rolling restart loses no download that can finish: no new
// tunnels, shares told to move to other nodes, running downloads finish for at most a while.
class RelayDrain
{
public:
    RelayDrain(boost::asio::io_context &io, ShareRegistry &registry, const RelayLoad &load, int seconds);

    // closePorts stops the node taking connections once the drain is over; finished follows.
    void start(std::function<void()> closePorts, std::function<void()> finished);
    bool draining() const { return _draining; }

private:
    boost::asio::awaitable<void> watch();

    boost::asio::io_context &_io;
    ShareRegistry &_registry;
    const RelayLoad &_load;
    int _seconds;
    bool _draining = false;
    std::chrono::steady_clock::time_point _deadline;
    std::function<void()> _closePorts;
    std::function<void()> _finished;
};
