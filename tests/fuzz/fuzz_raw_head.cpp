// What the relay reads first from a body connection that carries a whole answer: the LAN
// server's head, in any split, up to where its body starts.
#include "relay_server/raw_head.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view bytes(reinterpret_cast<const char *>(data), size);
    const RawHead whole = RawHead::parse(bytes);
    if (whole.status != RawHead::Status::Done) {
        if (whole.status == RawHead::Status::NeedMore && size >= RawHead::limit)
            __builtin_trap(); // the relay would read on without a bound
        return 0;
    }
    if (whole.consumed == 0 || whole.consumed > size || whole.consumed > RawHead::limit || !whole.head.attached)
        __builtin_trap();
    // What the receiver is told could have come in a Response frame.
    const auto again = ventra::decodeResponseHead(ventra::encodeResponseHead(whole.head));
    if (!again || again->status != whole.head.status || again->headers != whole.head.headers)
        __builtin_trap();
    // A body is passed on only by its stated length (a 204 or 304 has none, whatever it states).
    const bool bodiless = whole.head.status == 204 || whole.head.status == 304;
    bool stated = bodiless;
    for (const auto &[name, value] : whole.head.headers) {
        if (name == "content-length" && !bodiless && std::stoull(value) != whole.length)
            __builtin_trap();
        stated = stated || name == "content-length";
    }
    if (!stated || (bodiless && whole.length != 0))
        __builtin_trap();
    // The head alone reads the same; a cut inside it is never taken for a head.
    const RawHead head = RawHead::parse(bytes.substr(0, whole.consumed));
    if (head.status != RawHead::Status::Done || head.consumed != whole.consumed || head.length != whole.length)
        __builtin_trap();
    if (RawHead::parse(bytes.substr(0, whole.consumed - 1)).status == RawHead::Status::Done)
        __builtin_trap();
    return 0;
}
