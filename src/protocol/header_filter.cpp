/*
 * Decides which HTTP header names and values cross the relay in each direction. Two fixed
 * allowlists hold the lower-case names for requests and for responses. isRelayedValue then bounds
 * each value's length and bytes, and narrows cookie, expect, set-cookie and location to single
 * accepted forms. The sender cookie is the only cookie allowed: isSenderPair checks its name=token
 * shape, isSenderSetCookie its attributes, and senderCookie pulls it out of a full Cookie header.
 */
#include "protocol/header_filter.h"

#include "protocol/tunnel_messages.h"

#include <algorithm>
#include <array>

namespace ventra {

namespace {

constexpr std::string_view senderName = "fb_sender=";

bool isTokenChar(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

bool isSenderPair(std::string_view pair)
{
    if (!pair.starts_with(senderName))
        return false;
    const std::string_view token = pair.substr(senderName.size());
    // The token must be 1 to 128 letters, digits, '-' or '_'; "fb_sender=" alone is refused.
    return !token.empty() && token.size() <= 128 && std::all_of(token.begin(), token.end(), isTokenChar);
}

std::string_view trimmed(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t'))
        s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s)
{
    // ASCII-only lowering: bytes outside A-Z, non-ASCII ones included, stay as they are, and no
    // locale plays a part.
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c + 32 : c); });
    return out;
}

// The sender cookie with the attributes a session sets, and never a Domain or Path: a path
// would name the share's own code, which no public page may show.
bool isSenderSetCookie(std::string_view value)
{
    // With no ';', at is npos, so substr takes the whole value and the attribute loop is skipped.
    std::size_t at = value.find(';');
    if (!isSenderPair(trimmed(value.substr(0, at))))
        return false;
    while (at != std::string_view::npos) {
        const std::size_t next = value.find(';', at + 1);
        // When next is npos, next - at - 1 wraps to a huge count and substr takes the rest of the
        // value, e.g. "fb_sender=x; Secure" yields "secure".
        const std::string attribute = lower(trimmed(value.substr(at + 1, next - at - 1)));
        // Any other attribute, Domain, Path or Max-Age included, rejects the whole header, and so
        // does the empty attribute after a trailing ';'.
        if (attribute != "httponly" && attribute != "secure" && attribute != "samesite=strict"
            && attribute != "samesite=lax")
            return false;
        at = next;
    }
    return true;
}

} // namespace

bool isRelayedRequestHeader(std::string_view name)
{
    static constexpr std::array<std::string_view, 13> allowed = {
        "range",        "if-range",      "accept-language", "if-none-match", "if-modified-since",
        "content-type", "tus-resumable", "upload-length",   "upload-offset", "upload-metadata",
        "cookie",       "user-agent",    "expect"};
    // Exact, case-sensitive match: callers must pass the name already lowered.
    return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

bool isRelayedResponseHeader(std::string_view name)
{
    static constexpr std::array<std::string_view, 25> allowed = {"content-type",
                                                                 "content-length",
                                                                 "content-range",
                                                                 "accept-ranges",
                                                                 "etag",
                                                                 "last-modified",
                                                                 "content-disposition",
                                                                 "x-frame-options",
                                                                 "x-content-type-options",
                                                                 "x-xss-protection",
                                                                 "cache-control",
                                                                 "content-language",
                                                                 "vary",
                                                                 "retry-after",
                                                                 "allow",
                                                                 "location",
                                                                 "set-cookie",
                                                                 "tus-resumable",
                                                                 "tus-version",
                                                                 "tus-extension",
                                                                 "tus-max-size",
                                                                 "upload-offset",
                                                                 "upload-length",
                                                                 "x-ferrybox-refusal",
                                                                 "x-ferrybox-state"};
    return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

bool isSafeHeaderValue(std::string_view value, std::size_t maxLength)
{
    if (value.size() > maxLength)
        return false;
    // Control bytes such as CR, LF and NUL fail, and so does every byte from 0x7f up, which keeps
    // a value from starting a new header line.
    return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

bool isRelayedValue(std::string_view name, std::string_view value)
{
    // A long file name is longer still in base64.
    if (!isSafeHeaderValue(value, name == "upload-metadata" ? 4096 : 1024))
        return false;
    if (name == "cookie")
        return isSenderPair(value);
    if (name == "expect")
        return value == "100-continue";
    if (name == "set-cookie")
        return isSenderSetCookie(value);
    // Only an upload's own place, relative, so it stays below the public link.
    if (name == "location")
        return value.starts_with("files/") && isUploadId(value.substr(6));
    return true;
}

std::string senderCookie(std::string_view header)
{
    std::size_t at = 0;
    // Using at <= size visits the final segment even when it is empty; after the last one, at
    // becomes size + 1 and the loop ends. E.g. "a=1; fb_sender=abc" returns "fb_sender=abc".
    while (at <= header.size()) {
        const std::size_t next = std::min(header.find(';', at), header.size());
        const std::string_view pair = trimmed(header.substr(at, next - at));
        if (isSenderPair(pair))
            return std::string(pair);
        at = next + 1;
    }
    // No pair matched, which includes an empty header.
    return {};
}

} // namespace ventra
