#include "protocol/header_filter.h"

#include <algorithm>
#include <array>

namespace ventra {

bool isRelayedRequestHeader(std::string_view name)
{
    static constexpr std::array<std::string_view, 5> allowed = {"range", "if-range", "accept-language", "if-none-match",
                                                                "if-modified-since"};
    return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

bool isRelayedResponseHeader(std::string_view name)
{
    static constexpr std::array<std::string_view, 14> allowed = {"content-type",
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
                                                                 "retry-after"};
    return std::find(allowed.begin(), allowed.end(), name) != allowed.end();
}

bool isSafeHeaderValue(std::string_view value, std::size_t maxLength)
{
    if (value.size() > maxLength)
        return false;
    return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c < 0x7f); });
}

} // namespace ventra
