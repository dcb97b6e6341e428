#pragma once

// The frames of relayed requests on a registered link: an Open starts one RelayedExchange, or is
// turned away with a Reset; Window, Reset and a request body's frames reach the request they name.

#include "protocol/tunnel_frame.h"
#include "tunnel/body_path.h"
#include "tunnel/relay_link.h"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace ventra {

class RequestDispatcher
{
public:
    // What the share's LAN server is and serves; lanPort 0: no server to pass requests to.
    struct Share
    {
        std::string code;
        std::uint16_t lanPort = 0;
        ItemSizes sizes;
        std::int64_t allBytes = 0; // the size of all.zip
    };

    RequestDispatcher(boost::asio::io_context &io, std::shared_ptr<std::atomic<int>> faults);

    void setShare(Share share) { _share = std::move(share); }
    // False for a frame that breaks the protocol; the link is then dropped.
    bool handle(const std::shared_ptr<RelayLink> &link, Frame &frame);

private:
    bool open(const std::shared_ptr<RelayLink> &link, Frame &frame);
    // Version 3: a piece or the end of a request body.
    bool uploadFrame(const std::shared_ptr<RelayLink> &link, Frame &frame);
    BodyFacts factsFor(const RelayLink &link, const RelayedRequest &request) const;

    boost::asio::io_context &_io;
    std::shared_ptr<std::atomic<int>> _faults;
    Share _share;
};

} // namespace ventra
