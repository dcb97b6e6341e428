/*
 * Turns a share's secret into a 13-letter public code under the relay's key, and checks and splits
 * the codes that links carry, with or without a node prefix and dash. Derivation and the checks
 * use one 32-letter alphabet, so each letter holds 5 bits.
 */
#include "relay_server/public_code.h"

#include <openssl/evp.h>
#include <openssl/hmac.h>

namespace {

constexpr std::string_view alphabet = "abcdefghijkmnpqrstuvwxyz23456789";
constexpr std::string_view label = "ferrybox public code v1";

} // namespace

std::string derivePublicCode(std::string_view relayKey, std::string_view shareSecret)
{
    std::string message(label);
    // The NUL keeps the label apart from the secret that follows it.
    message += '\0';
    message.append(shareSecret);
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int macLength = 0;
    HMAC(EVP_sha256(), relayKey.data(), static_cast<int>(relayKey.size()),
         reinterpret_cast<const unsigned char *>(message.data()), message.size(), mac, &macLength);
    std::string code;
    unsigned acc = 0;
    int bits = 0;
    // Thirteen letters take 65 bits, so only 9 of the 32 MAC bytes are read. Example: a first byte
    // of 0xAB sets bits to 8, emits 10101 (21, 'x') and keeps 3 bits for the next byte.
    for (unsigned int i = 0; i < macLength && code.size() < publicCodeLength; ++i) {
        acc = (acc << 8) | mac[i];
        bits += 8;
        while (bits >= 5 && code.size() < publicCodeLength) {
            bits -= 5;
            code += alphabet[(acc >> bits) & 31];
        }
    }
    return code;
}

namespace {

bool inAlphabet(std::string_view text)
{
    for (const char c : text) {
        if (alphabet.find(c) == std::string_view::npos)
            return false;
    }
    return true;
}

} // namespace

bool isPublicCode(std::string_view text)
{
    if (text.size() > publicCodeLength) {
        // "ab-" plus 13 letters is 16 long, so dash is 2. At 14 long, dash is 0, the prefix is
        // empty and the code is refused.
        const std::size_t dash = text.size() - publicCodeLength - 1;
        if (text[dash] != '-' || !isNodePrefix(text.substr(0, dash)))
            return false;
        text = text.substr(dash + 1);
    }
    return text.size() == publicCodeLength && inAlphabet(text);
}

bool isNodePrefix(std::string_view prefix)
{
    return !prefix.empty() && prefix.size() <= maxNodePrefixLength && inAlphabet(prefix);
}

std::string_view publicCodeKey(std::string_view code)
{
    // Does not validate the code; it only keeps the last 13 characters.
    return code.size() > publicCodeLength ? code.substr(code.size() - publicCodeLength) : code;
}

std::string prefixedPublicCode(std::string_view prefix, std::string_view key)
{
    if (prefix.empty())
        return std::string(key);
    std::string out(prefix);
    out += '-';
    out.append(key);
    return out;
}
