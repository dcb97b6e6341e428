#pragma once

// One connection of the share to its relay, as the library's parts share it on the tunnel
// thread: the frames queued for it, the requests running on it, what the relay's welcome said.

#include "protocol/byte_stream.h"
#include "protocol/tunnel_frame.h"
#include "protocol/tunnel_messages.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <future>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace ventra {

using LinkClock = std::chrono::steady_clock;

inline boost::asio::redirect_error_t<boost::asio::use_awaitable_t<>> capture(boost::system::error_code &ec)
{
    return boost::asio::redirect_error(boost::asio::use_awaitable, ec);
}

// Waits until woken; a plain condition for one coroutine on one thread.
class Signal
{
public:
    explicit Signal(boost::asio::io_context &io)
        : _timer(io, LinkClock::time_point::max())
    { }
    boost::asio::awaitable<void> wait();
    void wake() { _timer.cancel(); }

private:
    boost::asio::steady_timer _timer;
};

// The LAN side of one relayed request: its socket, and the credit the relay gave it.
struct LanStream
{
    LanStream(boost::asio::io_context &io, std::uint32_t id)
        : id(id)
        , socket(io)
        , signal(io)
    { }
    // Ends it from the relay's side: its socket closes and a waiting body step wakes.
    void cut();

    std::uint32_t id;
    boost::asio::ip::tcp::socket socket;
    Signal signal;
    std::uint64_t credit = 0;
    bool reset = false;

    // Version 3: a request body on its way from the relay to the LAN server.
    struct Upload
    {
        explicit Upload(boost::asio::io_context &io)
            : signal(io)
        { }
        std::deque<std::string> pieces; // received, not yet written to the LAN server
        std::uint64_t remaining = 0; // announced bytes not yet received
        std::uint64_t window = 0; // bytes the relay may send before more credit
        bool ended = false; // End came
        bool answered = false; // the LAN server's answer began (early, when it refused the body)
        bool awaitingGoAhead = false; // no credit until the LAN server says "100 Continue"
        Signal signal;
    };
    std::unique_ptr<Upload> upload;
};

struct RelayLink
{
    RelayLink(boost::asio::io_context &io, ByteStream stream)
        : stream(std::move(stream))
        , writerSignal(io)
    { }

    void send(std::string frame);
    // Closes the connection and cuts every request on it; harmless twice.
    void kill();

    // Writes what is queued, gathered, until the link dies (or is flushed after a goodbye).
    static boost::asio::awaitable<void> writeLoop(std::shared_ptr<RelayLink> link);
    // A Ping every heartbeat; three beats without a word from the relay drop the link.
    static boost::asio::awaitable<void> heartbeat(std::shared_ptr<RelayLink> link);

    ByteStream stream;
    std::string host; // the relay's name as connected to, for the TLS check of body connections
    FrameReader reader{maxControlPayload};
    std::deque<std::string> queue;
    std::vector<std::string> spare; // written Data frames, reused so big buffers are not cleared again
    Signal writerSignal;
    std::map<std::uint32_t, std::shared_ptr<LanStream>> streams;
    Welcome welcome;
    LinkClock::time_point lastHeard = LinkClock::now();
    bool dead = false;
    bool leaving = false; // its relay drains; no new downloads come on it
    bool movedSent = false;
    bool closeWhenFlushed = false;
    std::promise<void> *flushed = nullptr;
};

} // namespace ventra
