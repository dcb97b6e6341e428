#include "tunnel/connection_sink.h"

#include <limits>
#include <mutex>

namespace ventra {
namespace {

// Held across the call, so clearing the sink waits for a hand-over in progress.
std::mutex sinkLock;
ConnectionSinkFn sinkFn = nullptr;
void *sinkContext = nullptr;

} // namespace

void setConnectionSink(ConnectionSinkFn sink, void *context)
{
    std::lock_guard guard(sinkLock);
    sinkFn = sink;
    sinkContext = sink ? context : nullptr;
}

bool hasConnectionSink()
{
    std::lock_guard guard(sinkLock);
    return sinkFn != nullptr;
}

bool handToSink(std::int64_t descriptor, std::string_view request)
{
    if (request.size() > std::size_t(std::numeric_limits<std::int32_t>::max()))
        return false;
    std::lock_guard guard(sinkLock);
    return sinkFn && sinkFn(sinkContext, descriptor, request.data(), static_cast<std::int32_t>(request.size())) != 0;
}

} // namespace ventra
