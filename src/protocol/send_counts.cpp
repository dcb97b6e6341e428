#include "protocol/send_counts.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace ventra {

SendCounts::SendCounts(std::int64_t size)
    : _size(std::max<std::int64_t>(size, 0))
{
    if (_size > 0)
        _runs.emplace(0, 0);
}

void SendCounts::report(std::int64_t offset, std::int64_t length, std::size_t maxRuns)
{
    if (length < 0)
        return;
    if (length == 0) {
        if (offset == 0 && (_size == 0 || _size == unknownSize))
            ++_emptyCopies;
        return;
    }
    // Clip to [0, size) without overflowing: a negative offset plus a positive length cannot
    // overflow, and size - offset cannot for 0 <= offset.
    std::int64_t start = offset;
    std::int64_t end = 0;
    if (start >= _size)
        return;
    if (start < 0) {
        end = std::min(start + length, _size);
        start = 0;
    } else {
        end = length > _size - start ? _size : start + length;
    }
    if (end <= start)
        return;
    add(start, end, 1, maxRuns);
}

void SendCounts::add(std::int64_t start, std::int64_t end, std::int64_t times, std::size_t maxRuns)
{
    const auto first = _split(start);
    auto last = end < _size ? _split(end) : _runs.end();
    for (auto run = first; run != last; ++run)
        run->second += times;
    // Runs inside the range keep their differences; only the two edges can meet an equal count.
    if (last != _runs.end() && std::prev(last)->second == last->second)
        _runs.erase(last);
    if (first != _runs.begin() && std::prev(first)->second == first->second)
        _runs.erase(first);
    if (_runs.size() > maxRuns)
        _coarsen(std::max<std::size_t>(maxRuns / 2, 2));
}

void SendCounts::addTo(SendCounts &other, std::size_t maxRuns) const
{
    if (other._size == 0) {
        other._emptyCopies += _emptyCopies;
        return;
    }
    for (auto run = _runs.begin(); run != _runs.end() && run->first < other._size; ++run) {
        if (run->second > 0)
            other.add(run->first, std::min(_end(run), other._size), run->second, maxRuns);
    }
}

std::int64_t SendCounts::completions() const
{
    if (_size == 0)
        return _emptyCopies;
    std::int64_t least = _runs.begin()->second;
    for (const auto &[first, times] : _runs)
        least = std::min(least, times);
    return least;
}

SendCounts::Runs::iterator SendCounts::_split(std::int64_t at)
{
    auto after = _runs.upper_bound(at);
    auto containing = std::prev(after); // the run at 0 always exists for a non-empty item
    if (containing->first == at)
        return containing;
    return _runs.emplace_hint(after, at, containing->second);
}

std::int64_t SendCounts::_end(Runs::const_iterator run) const
{
    const auto next = std::next(run);
    return next == _runs.end() ? _size : next->first;
}

void SendCounts::_coarsen(std::size_t target)
{
    // Each pass lowers the shorter half of the runs that have a lower neighbour: scattered
    // tiny ranges go first, long stretches of a real transfer stay.
    std::vector<std::int64_t> lengths;
    lengths.reserve(_runs.size());
    while (_runs.size() > target) {
        lengths.clear();
        for (auto run = _runs.begin(); run != _runs.end(); ++run) {
            const bool lowerBefore = run != _runs.begin() && std::prev(run)->second < run->second;
            const auto next = std::next(run);
            const bool lowerAfter = next != _runs.end() && next->second < run->second;
            if (lowerBefore || lowerAfter)
                lengths.push_back(_end(run) - run->first);
        }
        if (lengths.empty()) {
            // Only equal neighbours, left by an allocation that failed halfway through add().
            _mergeEqual();
            continue;
        }
        // With neighbours that differ, the highest run has a lower one, so there are candidates;
        // and the first short candidate a pass meets is still valid, so every pass shrinks.
        const auto middle = lengths.begin() + static_cast<std::ptrdiff_t>(lengths.size() / 2);
        std::nth_element(lengths.begin(), middle, lengths.end());
        const std::int64_t longest = *middle;
        for (auto run = _runs.begin(); run != _runs.end() && _runs.size() > target;)
            run = _lowerIfShort(run, longest);
    }
}

void SendCounts::_mergeEqual() noexcept
{
    for (auto run = _runs.begin(); run != _runs.end();) {
        const auto next = std::next(run);
        if (run != _runs.begin() && std::prev(run)->second == run->second)
            _runs.erase(run);
        run = next;
    }
}

SendCounts::Runs::iterator SendCounts::_lowerIfShort(Runs::iterator run, std::int64_t longest)
{
    auto next = std::next(run);
    if (_end(run) - run->first > longest)
        return next;
    // Down to the higher of the lower neighbours: the least taken away, and never anything added.
    bool lowered = false;
    std::int64_t to = 0;
    if (run != _runs.begin() && std::prev(run)->second < run->second) {
        to = std::prev(run)->second;
        lowered = true;
    }
    if (next != _runs.end() && next->second < run->second && (!lowered || next->second > to)) {
        to = next->second;
        lowered = true;
    }
    if (!lowered)
        return next;
    run->second = to;
    if (next != _runs.end() && next->second == to)
        next = _runs.erase(next);
    if (run != _runs.begin() && std::prev(run)->second == to)
        _runs.erase(run);
    return next;
}

} // namespace ventra
