// What the relay reads from a tunnel: frames in any split, then the library's messages.
#include "protocol/header_filter.h"
#include "protocol/tunnel_frame.h"
#include "protocol/tunnel_messages.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    // The low bit of the first byte chooses a 4096-byte reader limit instead of maxDataPayload, so
    // both limits are fuzzed; the check below holds for either.
    ventra::FrameReader reader(size && data[0] & 1 ? 4096 : ventra::maxDataPayload);
    std::size_t used = 0;
    // The last byte sets the chunk size, 1 to 97 bytes, so frames arrive split at many places; a
    // last byte of 200 gives 1 + 200 % 97 = 7.
    const std::size_t step = size ? 1 + data[size - 1] % 97 : 1;
    while (used < size) {
        const std::size_t n = reader.feed(bytes + used, std::min(step, size - used));
        used += n;
        ventra::Frame frame;
        auto status = reader.next(frame);
        if (status == ventra::FrameReader::Status::Error)
            break;
        if (status == ventra::FrameReader::Status::Frame) {
            if (frame.payload.size() > ventra::maxDataPayload)
                __builtin_trap();
            ventra::decodeHello(frame.payload);
            ventra::decodeUpdate(frame.payload);
            ventra::decodeGoAway(frame.payload);
            // Every header in a decoded response head must be one the relay passes on, with a
            // value that passes isSafeHeaderValue.
            if (auto head = ventra::decodeResponseHead(frame.payload)) {
                for (const auto &[name, value] : head->headers) {
                    if (!ventra::isRelayedResponseHeader(name) || !ventra::isSafeHeaderValue(value))
                        __builtin_trap();
                }
            }
        } else if (n == 0) {
            __builtin_trap(); // no progress without a frame to take
        }
    }
    return 0;
}
