// What the library reads from a relay: frames, then welcome, window and relayed requests, which
// must never turn into a request for anything but the share's own routes.
#include "protocol/tunnel_frame.h"
#include "protocol/tunnel_messages.h"

#include <cstddef>
#include <cstdint>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *bytes = reinterpret_cast<const char *>(data);
    ventra::FrameReader reader(ventra::maxControlPayload);
    std::size_t used = 0;
    while (used < size) {
        used += reader.feed(bytes + used, size - used);
        ventra::Frame frame;
        const auto status = reader.next(frame);
        if (status != ventra::FrameReader::Status::Frame)
            break;
        ventra::decodeWelcome(frame.payload);
        ventra::decodeWindow(frame.payload);
        if (auto request = ventra::decodeRequest(frame.payload)) {
            const std::string text = ventra::lanRequestText("abcd2345", *request);
            const std::size_t line = text.find("\r\n");
            // One request line for the share's own path, and no header line smuggled in.
            if (text.rfind(request->method + " /abcd2345/", 0) != 0 || text.find('\n') != line + 1)
                __builtin_trap();
            if (request->path.size() >= 3 && request->path.compare(request->path.size() - 3, 3, "/..") == 0)
                __builtin_trap();
            for (const auto &[name, value] : request->headers) {
                if (value.find('\r') != std::string::npos || value.find('\n') != std::string::npos)
                    __builtin_trap();
            }
        }
    }
    return 0;
}
