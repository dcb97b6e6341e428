#pragma once

#include <cstddef>
#include <string_view>

namespace ventra {

// Which HTTP headers cross the relay, each way; names in lower case. Everything else (cookies,
// authorization, hop-by-hop fields) stays on its side.
bool isRelayedRequestHeader(std::string_view lowerName);
bool isRelayedResponseHeader(std::string_view lowerName);
// Printable ASCII and tabs, at most maxLength bytes.
bool isSafeHeaderValue(std::string_view value, std::size_t maxLength = 1024);

} // namespace ventra
