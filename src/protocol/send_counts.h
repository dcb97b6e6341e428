#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>

namespace ventra {

// How often each byte of one item has gone out, as a step function: every run of bytes that
// were sent equally often is one entry (first byte -> times sent); neighbouring runs differ.
// The complete copies sent are the least count over the item, so parallel ranges, resumed
// transfers with overlap and simultaneous whole downloads all count what actually went out.
class SendCounts
{
public:
    // For pieces of an item whose size is not known yet; they are added to the item later.
    static constexpr std::int64_t unknownSize = std::numeric_limits<std::int64_t>::max();

    explicit SendCounts(std::int64_t size);

    std::int64_t size() const { return _size; }

    // One reported piece: length bytes from offset, clipped to the item. A zero-length piece
    // at 0 is one complete GET of an empty item; for other items it says nothing.
    // maxRuns bounds the runs kept (at least 4); past it the shortest runs are lowered to a
    // neighbour's count, so a flood of tiny ranges can delay a count but never invent one.
    void report(std::int64_t offset, std::int64_t length, std::size_t maxRuns);

    // times more sends of [start, end), with 0 <= start < end <= size and times > 0.
    void add(std::int64_t start, std::int64_t end, std::int64_t times, std::size_t maxRuns);

    // Adds everything recorded here to other, over the bytes both cover.
    void addTo(SendCounts &other, std::size_t maxRuns) const;

    // The number of complete copies sent.
    std::int64_t completions() const;

    std::size_t runCount() const { return _runs.size(); }

private:
    using Runs = std::map<std::int64_t, std::int64_t>;

    Runs::iterator _split(std::int64_t at);
    void _coarsen(std::size_t target);
    void _mergeEqual() noexcept;
    Runs::iterator _lowerIfShort(Runs::iterator run, std::int64_t longest);
    std::int64_t _end(Runs::const_iterator run) const;

    std::int64_t _size;
    std::int64_t _emptyCopies = 0;
    Runs _runs; // first byte -> times sent; holds 0 unless the item is empty
};

} // namespace ventra
