#pragma once

#include <string_view>

namespace ventra {

// Well-formed UTF-8 as RFC 3629 defines it: no overlong forms, surrogates or code points
// above U+10FFFF.
bool isValidUtf8(std::string_view text);

} // namespace ventra
