#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace ventra {

// Which HTTP headers cross the relay, each way; names in lower case. Everything else
// (authorization, other cookies, hop-by-hop fields) stays on its side.
bool isRelayedRequestHeader(std::string_view lowerName);
bool isRelayedResponseHeader(std::string_view lowerName);
// Printable ASCII and tabs, at most maxLength bytes.
bool isSafeHeaderValue(std::string_view value, std::size_t maxLength = 1024);
// A relayed header's value as both ends check it: safe, and for the fields that could reach
// beyond the share (a cookie, a redirect) only the forms a receiving session uses.
bool isRelayedValue(std::string_view lowerName, std::string_view value);
// The receiving session's sender cookie out of a Cookie header ("fb_sender=<token>"), or ""
// when the header has none: the one cookie that crosses the relay.
std::string senderCookie(std::string_view cookieHeader);

} // namespace ventra
