#pragma once

// The three ways the body of a relayed answer reaches the receiver, each a small type of its
// own: Data frames through the tunnel, a connection of its own pumped straight through, or the
// raw hand-over (the LAN server's whole answer on that connection, head first).

#include "relay_server/relay_metrics.h"

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class FrontConnection;
class TunnelLink;
struct RelayStream;

// What one relayed request did, for the metrics and its log line.
struct RequestTally
{
    int status = 0;
    std::uint64_t bytes = 0; // body bytes the receiver took
    bool complete = false;
    const char *body = nullptr; // how the answer came: "frames", "attached" or "raw"
    std::optional<RelayMetrics::Refusal> refused;
    std::uint64_t uploaded = 0; // request body bytes passed on to the share
    std::string error; // the I/O error that cut it short, when one did
};

// Body bytes in Data frames, within the stream's window; credit goes back as the receiver takes them.
class FramedBody
{
public:
    FramedBody(FrontConnection &conn, TunnelLink &link, std::shared_ptr<RelayStream> stream, RequestTally &tally);
    // Until the share's End: true then. False when cut short: the connection is closed and
    // the share told, so the receiver sees a short body, never wrong bytes.
    boost::asio::awaitable<bool> forward();

private:
    FrontConnection &_conn;
    TunnelLink &_link;
    std::shared_ptr<RelayStream> _stream;
    RequestTally &_tally;
};

// A sender's request body (an upload to a receiving session) in Data frames to the share, within
// the credit its Window frames give back: a download's window, the other way.
class UploadBody
{
public:
    enum class Outcome {
        Whole, // every byte went, then End
        Answered, // the share answered before the whole body (a refusal): the rest stays unread
        Failed, // the sender, the share or its tunnel went away; the connection is closed
    };
    UploadBody(FrontConnection &conn, TunnelLink &link, std::shared_ptr<RelayStream> stream, RequestTally &tally);
    // Sends length bytes, first those read with the head (taken out of pending). A sender that
    // expects "100 Continue" gets it when the first credit comes, not before.
    boost::asio::awaitable<Outcome> forward(std::string &pending, std::uint64_t length, bool expectContinue);

private:
    FrontConnection &_conn;
    TunnelLink &_link;
    std::shared_ptr<RelayStream> _stream;
    RequestTally &_tally;
    std::vector<char> _scratch; // what one read takes from the sender, before it goes into a frame
};

// A large body straight from its own connection to the receiver: no frames, no credit, nothing
// held here but a pipe's worth (TCP's own flow control reaches the share).
class AttachedBody
{
public:
    AttachedBody(FrontConnection &conn, TunnelLink &link, std::shared_ptr<RelayStream> stream, RequestTally &tally);
    // True when all length bytes went; the body connection is closed either way.
    boost::asio::awaitable<bool> forward(std::uint64_t length);

private:
    FrontConnection &_conn;
    TunnelLink &_link;
    std::shared_ptr<RelayStream> _stream;
    RequestTally &_tally;
};

// The raw hand-over: the share's LAN server answered on the body connection itself. Its head is
// read as strictly as a Response frame's; its body then goes as an AttachedBody.
struct RawAnswer
{
    // Sets the stream's head and the body bytes that came with it; false for a bad or lost head.
    static boost::asio::awaitable<bool> readHead(RelayStream &stream, RequestTally &tally);
};
