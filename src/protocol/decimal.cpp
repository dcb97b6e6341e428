/*
 * Parses an unsigned decimal of 1 to 18 digits.
 */
#include "protocol/decimal.h"

namespace ventra {

std::optional<std::uint64_t> parseDecimal(std::string_view text)
{
    // Eighteen digits stay below 10^18, so the multiply never overflows uint64_t.
    if (text.empty() || text.size() > 18)
        return std::nullopt;
    std::uint64_t n = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return n;
}

} // namespace ventra
