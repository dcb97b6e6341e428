#include "tunnel/tunnel_client.h"

#include "protocol/log.h"
#include "tunnel/relay_connection.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <chrono>
#include <exception>
#include <future>

namespace ventra {

namespace asio = boost::asio;

namespace {

constexpr auto stopGrace = std::chrono::milliseconds(300);

// A failure inside a handler must not take the application down: the step is dropped, the loop
// goes on, and the count shows in the link status, since a library writes nothing unasked.
void runSurvivingFaults(asio::io_context &io, std::atomic<int> &faults)
{
    for (;;) {
        try {
            io.run();
            return;
        } catch (const std::exception &e) {
            ++faults;
            logWarn({"a tunnel step failed and was dropped: ", e.what()});
        } catch (...) {
            ++faults;
            logWarn({"a tunnel step failed and was dropped"});
        }
    }
}

} // namespace

TunnelClient::TunnelClient(Options options)
    : _faults(std::make_shared<std::atomic<int>>(0))
    , _io(std::make_unique<asio::io_context>(1))
    , _connection(std::make_shared<RelayConnection>(*_io, std::move(options), _faults))
{
    asio::co_spawn(
        *_io, [connection = _connection]() { return connection->run(); }, asio::detached);
    _thread = std::thread([io = _io.get(), faults = _faults] { runSurvivingFaults(*io, *faults); });
}

TunnelClient::~TunnelClient()
{
    std::promise<void> flushed;
    auto done = flushed.get_future();
    asio::post(*_io, [connection = _connection, &flushed] { connection->stop(&flushed); });
    // The relay is told the share ended, but a stop never waits long for it.
    done.wait_for(stopGrace);
    _io->stop();
    _thread.join();
    _connection.reset();
    // Destroying the context destroys every pending coroutine with the sockets it holds.
    _io.reset();
}

std::string TunnelClient::publicCode() const { return _connection->publicCode(); }

LinkStatus TunnelClient::linkStatus() const { return _connection->linkStatus(); }

void TunnelClient::update(ShareSummary summary, std::uint16_t lanPort, ItemSizes sizes)
{
    asio::post(*_io,
               [connection = _connection, summary = std::move(summary), lanPort, sizes = std::move(sizes)]() mutable {
                   connection->update(std::move(summary), lanPort, std::move(sizes));
               });
}

std::uint16_t lanPortOf(const std::string &lan)
{
    const std::size_t colon = lan.rfind(':');
    if (colon == std::string::npos || colon + 1 >= lan.size() || lan.size() - colon - 1 > 5)
        return 0;
    unsigned long port = 0;
    for (std::size_t i = colon + 1; i < lan.size(); ++i) {
        if (lan[i] < '0' || lan[i] > '9')
            return 0;
        port = port * 10 + static_cast<unsigned long>(lan[i] - '0');
    }
    return port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 0;
}

} // namespace ventra
