#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace ventra {

// 1 to 18 decimal digits and nothing else (item ids, lengths, range bounds); absent otherwise.
// No sign, no spaces, no overflow: both ends read numbers from strangers with it.
std::optional<std::uint64_t> parseDecimal(std::string_view text);

} // namespace ventra
