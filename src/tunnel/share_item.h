#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ventra {

// One item of the share as the application hands it over in its JSON map form.
struct ShareItem
{
    std::int64_t id = 0;
    std::string name;
    std::int64_t size = 0;
    std::string path;
    std::string kind = "file";
    std::optional<std::string> text;
};

// Reads a JSON array of item maps. Absent when the text is not JSON (including invalid UTF-8)
// or not an array. Elements that cannot be counted (not an object, no integer "id" >= 0 or
// "size" >= 0, an id already listed) are skipped; other keys of a wrong type take defaults.
std::optional<std::vector<ShareItem>> parseShareItems(std::string_view json);

} // namespace ventra
