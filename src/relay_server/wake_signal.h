#pragma once

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

// Lets one coroutine sleep until another wakes it; all on one thread. Callers check their
// condition before each wait, so a wake that came early is never lost.
class WakeSignal
{
public:
    explicit WakeSignal(boost::asio::any_io_executor executor)
        : _timer(std::move(executor))
    { }
    boost::asio::awaitable<void> wait()
    {
        boost::system::error_code ec;
        _timer.expires_at(boost::asio::steady_timer::time_point::max());
        co_await _timer.async_wait(boost::asio::redirect_error(boost::asio::use_awaitable, ec));
    }
    void wake() { _timer.cancel(); }

private:
    boost::asio::steady_timer _timer;
};
