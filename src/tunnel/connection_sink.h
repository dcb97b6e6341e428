#pragma once

// The application's intake for relayed requests (VentraSetConnectionSink): a connection to the
// relay and the request to answer on it, which the application's LAN server then serves itself.

#include <cstdint>
#include <string_view>

namespace ventra {

using ConnectionSinkFn = std::int32_t (*)(void *context, std::int64_t descriptor, const char *request,
                                          std::int32_t length);

// A null sink ends the intake; once this returns, no call to the old sink runs or starts.
void setConnectionSink(ConnectionSinkFn sink, void *context);
bool hasConnectionSink();
// True when the application took the descriptor, which it owns from then on.
bool handToSink(std::int64_t descriptor, std::string_view request);

} // namespace ventra
