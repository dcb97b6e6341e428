#pragma once

#include <string>
#include <string_view>

// Public codes: HMAC-SHA256 of the share's secret under the relay's key, 65 bits of it in a
// 32-letter alphabet. The same share gets the same code from every start of the relay with the
// same key; without the share's secret nobody can claim it.
inline constexpr std::size_t publicCodeLength = 13;

std::string derivePublicCode(std::string_view relayKey, std::string_view shareSecret);
bool isPublicCode(std::string_view text);
