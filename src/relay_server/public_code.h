#pragma once

#include <string>
#include <string_view>

// Public codes: HMAC-SHA256 of the share's secret under the relay's key, 65 bits of it in a
// 32-letter alphabet. The same share gets the same code from every start of the relay with the
// same key; without the share's secret nobody can claim it.
inline constexpr std::size_t publicCodeLength = 13;

std::string derivePublicCode(std::string_view relayKey, std::string_view shareSecret);
// A code as links carry it: the 13 characters, or a node's prefix, "-" and the 13 characters.
bool isPublicCode(std::string_view text);

// Nodes of one cluster share the key, so a share has the same 13 characters on every node; the
// prefix only tells the front which node to ask first. 1 to 4 characters of the code alphabet.
inline constexpr std::size_t maxNodePrefixLength = 4;
bool isNodePrefix(std::string_view prefix);
// The part of a public code that names the share on any node (the code without its prefix).
std::string_view publicCodeKey(std::string_view code);
// The code this node hands out: its prefix (if any), "-" and the key.
std::string prefixedPublicCode(std::string_view prefix, std::string_view key);
