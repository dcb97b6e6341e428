#pragma once

// The head of an answer the share's LAN server wrote straight onto a body connection ("raw"
// in the protocol): read as strictly as the library reads a LAN answer, and cut down to what a
// Response frame could carry.

#include "protocol/tunnel_messages.h"

#include <cstddef>
#include <string_view>

struct RawHead
{
    static constexpr std::size_t limit = 16 * 1024;

    enum class Status { NeedMore, Bad, Done };
    Status status = Status::NeedMore;
    ventra::ResponseHead head; // when Done: attached, with a Content-Length unless it has no body
    std::size_t consumed = 0; // when Done: the bytes of the head; what follows is body
    std::uint64_t length = 0; // when Done: the body's bytes

    // HTTP/1.0 or 1.1 with a status of 200-599, at most `limit` bytes, and a body of a stated
    // length (never chunked or up to the end of the connection); Bad otherwise.
    static RawHead parse(std::string_view bytes);
};
