/*
 * Keeps one item's reported byte spans merged in a map from start to end, and says whether a
 * single span reaches over the whole item.
 */
#include "coverage.h"

#include <algorithm>
#include <iterator>

namespace ventra {

void Coverage::add(std::int64_t start, std::int64_t end)
{
    auto first = _spans.upper_bound(start);
    if (first != _spans.begin()) {
        auto previous = std::prev(first);
        if (previous->second >= start)
            first = previous;
    }
    auto last = first;
    for (; last != _spans.end() && last->first <= end; ++last) {
        start = std::min(start, last->first);
        end = std::max(end, last->second);
    }
    // Nothing overlapped or touched the new span, so it would be a new entry; at maxSpans it is
    // dropped instead.
    if (first == last && _spans.size() >= maxSpans)
        return;
    _spans.erase(first, last);
    _spans.emplace(start, end);
}

bool Coverage::covers(std::int64_t size) const
{
    return _spans.size() == 1 && _spans.begin()->first <= 0 && _spans.begin()->second >= size;
}

} // namespace ventra
