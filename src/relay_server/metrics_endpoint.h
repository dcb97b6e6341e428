#pragma once

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <functional>
#include <string>

// GET /metrics on an address of its own (an operator's network, not the public front):
// the Prometheus text of the moment. Plain HTTP/1.1, one request per connection.
class MetricsEndpoint
{
public:
    static constexpr int maxConnections = 16;

    // Binds at once; throws boost::system::system_error when it cannot.
    MetricsEndpoint(boost::asio::io_context &io, const std::string &host, std::uint16_t port,
                    std::function<std::string()> render);
    void start();
    void close();
    std::uint16_t port() const;

private:
    boost::asio::awaitable<void> accept();
    boost::asio::awaitable<void> serve(boost::asio::ip::tcp::socket socket);

    boost::asio::io_context &_io;
    boost::asio::ip::tcp::acceptor _acceptor;
    std::function<std::string()> _render;
    int _connections = 0;
};
