#pragma once

#include "protocol/byte_stream.h"
#include "protocol/tunnel_messages.h"
#include "relay_server/wake_signal.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

// One relayed request as the relay sees it: the head and body pieces the share sent, waiting
// for the receiver. At most one window of body bytes is ever held.
struct RelayStream
{
    RelayStream(boost::asio::any_io_executor executor, std::uint32_t id, std::size_t window)
        : id(id)
        , credit(window)
        , uploadCredit(window)
        , signal(std::move(executor))
    { }
    std::uint32_t id;
    std::optional<ventra::ResponseHead> head;
    std::deque<std::string> pieces;
    std::size_t buffered = 0;
    std::size_t credit; // body bytes the share may still send
    std::size_t unreturned = 0; // taken by the receiver, not yet given back as credit
    std::size_t uploadCredit; // request body bytes the relay may still send the share (version 3)
    bool ended = false; // the share sent the whole body
    bool broken = false; // the share or its tunnel gave up
    std::optional<ventra::ByteStream> body; // the connection a large body comes on, once attached
    std::string early; // a raw answer's body bytes that came with its head
    std::string error; // why the share's side broke, when an I/O error did it
    WakeSignal signal;
    // While an upload waits for its sender's next bytes: stops that read, so an answer (or the
    // share giving up) is not held until the sender sends again.
    std::function<void()> interruptUpload;
};
