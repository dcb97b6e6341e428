#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

namespace ventra {

// The bytes of one item reported since its last counted download, as disjoint, non-touching
// half-open spans kept merged on every insert.
class Coverage
{
public:
    // Enough for any real mix of parallel and resumed transfers; a client scattering tiny
    // ranges cannot grow memory past it.
    static constexpr std::size_t maxSpans = 1024;

    // Adds [start, end), with 0 <= start < end. A span that touches nothing is dropped once
    // maxSpans are held, so a flood can only delay a count, never invent one.
    void add(std::int64_t start, std::int64_t end);
    bool covers(std::int64_t size) const;
    void clear() { _spans.clear(); }
    std::size_t spanCount() const { return _spans.size(); }

private:
    std::map<std::int64_t, std::int64_t> _spans; // start -> end
};

} // namespace ventra
