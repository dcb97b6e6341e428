/*
 * Turns the application's JSON list of items into ShareItem values without throwing. Parsing runs
 * with exceptions off, and two helpers read a key only when it has the expected type, yielding
 * nullopt otherwise.
 */
#include "tunnel/share_item.h"

#include <nlohmann/json.hpp>

#include <limits>
#include <unordered_set>

namespace ventra {

namespace {

std::optional<std::int64_t> nonNegativeInteger(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end())
        return std::nullopt;
    // Unsigned values above INT64_MAX are rejected rather than wrapped; 2^63, for example, yields
    // nullopt.
    if (it->is_number_unsigned()) {
        const auto value = it->get<std::uint64_t>();
        if (value > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
            return std::nullopt;
        return static_cast<std::int64_t>(value);
    }
    // A negative integer falls through to nullopt, and floats are neither kind, so 3.0 is not
    // accepted as an id.
    if (it->is_number_integer()) {
        const auto value = it->get<std::int64_t>();
        if (value >= 0)
            return value;
    }
    return std::nullopt;
}

std::optional<std::string> stringAt(const nlohmann::json &object, const char *key)
{
    const auto it = object.find(key);
    if (it == object.end() || !it->is_string())
        return std::nullopt;
    return it->get<std::string>();
}

} // namespace

std::optional<std::vector<ShareItem>> parseShareItems(std::string_view json)
{
    // No exceptions: a parse error yields a discarded value.
    const auto document = nlohmann::json::parse(json.begin(), json.end(), nullptr, false);
    if (!document.is_array())
        return std::nullopt;

    std::vector<ShareItem> items;
    items.reserve(document.size());
    std::unordered_set<std::int64_t> seen;
    for (const auto &element : document) {
        if (!element.is_object())
            continue;
        const auto id = nonNegativeInteger(element, "id");
        const auto size = nonNegativeInteger(element, "size");
        // seen keeps the first element with a given id; a later element with the same id is
        // skipped even when it is valid.
        if (!id || !size || !seen.insert(*id).second)
            continue;
        ShareItem item;
        item.id = *id;
        item.size = *size;
        item.name = stringAt(element, "name").value_or(std::string());
        item.path = stringAt(element, "path").value_or(std::string());
        item.kind = stringAt(element, "kind").value_or("file");
        // text stays absent, not empty, when the key is missing or is not a string.
        item.text = stringAt(element, "text");
        items.push_back(std::move(item));
    }
    return items;
}

} // namespace ventra
