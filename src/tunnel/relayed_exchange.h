#pragma once

// One relayed request, from its Open to the last byte of its answer: it goes to the share's LAN
// server (on loopback, or handed to the application with its connection to the relay), and the
// answer goes back on the body path chooseBodyPath picks.

#include "tunnel/body_path.h"
#include "tunnel/relay_link.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace ventra {

class RelayedExchange
{
public:
    struct Target
    {
        std::string shareCode;
        std::uint16_t lanPort = 0;
        BodyFacts facts; // what is known before the LAN server answers
    };

    // faults counts the programming errors that ended an exchange.
    RelayedExchange(boost::asio::io_context &io, std::shared_ptr<RelayLink> link, std::shared_ptr<LanStream> stream,
                    RelayedRequest request, Target target, std::shared_ptr<std::atomic<int>> faults);

    // Answers, then leaves the link: a Reset when the answer did not go whole.
    static boost::asio::awaitable<void> run(std::shared_ptr<RelayedExchange> exchange);

private:
    boost::asio::awaitable<bool> answer();
    // Version 3: writes a request body to the LAN server as its pieces come, giving the relay
    // credit back; the answer's deadline starts once the whole body is there.
    static boost::asio::awaitable<void> sendUpload(std::shared_ptr<RelayLink> link, std::shared_ptr<LanStream> stream,
                                                   std::shared_ptr<boost::asio::steady_timer> headDeadline);

    boost::asio::io_context &_io;
    std::shared_ptr<RelayLink> _link;
    std::shared_ptr<LanStream> _stream;
    RelayedRequest _request;
    Target _target;
    std::shared_ptr<std::atomic<int>> _faults;
};

} // namespace ventra
