#pragma once

#include "protocol/byte_stream.h"
#include "relay_server/connection_quota.h"
#include "relay_server/relay_stream.h"

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/steady_timer.hpp>

#include <array>
#include <chrono>
#include <memory>
#include <string>

// One receiver's connection on the web front, with the deadline that closes it when a phase
// (head, answer, stalled body, idle) takes too long.
class FrontConnection
{
public:
    FrontConnection(boost::asio::any_io_executor executor, ventra::ByteStream stream, boost::asio::ip::address peer);

    // Closes the connection, and the body connection of a download it waits for.
    void close();
    // False (and closed) when the receiver has gone.
    boost::asio::awaitable<bool> write(const std::string &data);
    using Scratch = std::array<char, 16 * 1024>;
    static constexpr auto lingerTime = std::chrono::seconds(2);
    static constexpr std::size_t lingerLimit = 16 * 1024 * 1024;
    // Appends what the receiver sends next to pending; throws when the connection ends. A plain
    // connection reads through scratch, which the whole front shares: the read never waits, so
    // a connection waiting for bytes holds no buffer.
    boost::asio::awaitable<void> readMore(std::string &pending, Scratch &scratch);
    // Ends a connection whose request body was left unread: our answer first, then what the
    // sender still sends is read and dropped for a moment, so closing does not reset the
    // connection under the answer before the sender has read it.
    boost::asio::awaitable<void> closeAfterUnreadBody(Scratch &scratch);
    // Closes the connection when its deadline passes; every phase moves the deadline.
    static boost::asio::awaitable<void> watch(std::shared_ptr<FrontConnection> conn);

    ventra::ByteStream stream;
    boost::asio::steady_timer deadline;
    boost::asio::ip::address peer;
    std::weak_ptr<RelayStream> waiting; // the download this connection waits for
    ConnectionQuota::Ticket ticket = 0;
    bool closed = false;
    bool bodyUnread = false; // the last request's body was not read: the connection ends after the answer
    std::string writeError; // why the last write failed (the receiver went away, mostly)
};
