#pragma once

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstdint>
#include <optional>
#include <string>

// A listening port of the node (the web front's or the tunnels').
class Listener
{
public:
    // Opens, binds and listens at once; throws RelayStartError (69) when it cannot.
    Listener(boost::asio::io_context &io, const std::string &host, std::uint16_t port);
    struct Accepted
    {
        boost::asio::ip::tcp::socket socket;
        boost::asio::ip::address peer; // as the node keys clients (plainAddress)
    };
    // The next connection with its peer's address, or none once closed. A connection whose peer
    // is already gone is closed and skipped. Out of descriptors, say, it waits a moment and tries
    // again instead of spinning.
    boost::asio::awaitable<std::optional<Accepted>> next();
    void close();
    std::uint16_t port() const;

private:
    boost::asio::ip::tcp::acceptor _acceptor;
};
