#include "session.h"

#include <algorithm>
#include <utility>

namespace ventra {

Session &Session::instance()
{
    // Never destroyed: a late call from another thread during exit must still find it.
    static Session *session = new Session;
    return *session;
}

void Session::start(ShareSettings settings, std::vector<ShareItem> items)
{
    Share share;
    share.settings = std::move(settings);
    share.entries = _entries(std::move(items));
    share.indexById = _index(share.entries);

    std::optional<Share> ended(std::move(share));
    {
        std::lock_guard guard(_lock);
        ended.swap(_share);
    }
}

void Session::stop()
{
    std::optional<Share> ended;
    {
        std::lock_guard guard(_lock);
        ended.swap(_share);
    }
    // The old share is freed outside the lock.
}

bool Session::updateItems(std::vector<ShareItem> items)
{
    // Everything that can fail runs before the lock, so a failure leaves the old list.
    std::vector<Entry> entries = _entries(std::move(items));
    auto indexById = _index(entries);

    std::lock_guard guard(_lock);
    if (!_share)
        return false;
    for (Entry &entry : entries) {
        const auto found = _share->indexById.find(entry.item.id);
        if (found == _share->indexById.end())
            continue;
        Entry &old = _share->entries[found->second];
        entry.completions = old.completions;
        // Bytes of a file that changed size say nothing about the new content.
        if (old.item.size == entry.item.size)
            entry.coverage = std::move(old.coverage);
    }
    _share->entries.swap(entries);
    _share->indexById.swap(indexById);
    return true;
}

bool Session::updateLan(std::string lan)
{
    std::lock_guard guard(_lock);
    if (!_share)
        return false;
    _share->settings.lan.swap(lan);
    return true;
}

void Session::reportPiece(std::int64_t id, std::int64_t offset, std::int64_t length)
{
    if (length <= 0)
        return;
    std::lock_guard guard(_lock);
    if (!_share)
        return;
    const auto found = _share->indexById.find(id);
    if (found == _share->indexById.end())
        return;
    Entry &entry = _share->entries[found->second];
    const std::int64_t size = entry.item.size;

    // Clip to [0, size) without overflowing: a negative offset plus a positive length cannot
    // overflow, and size - offset cannot for 0 <= offset.
    std::int64_t start = offset;
    std::int64_t end = 0;
    if (start >= size)
        return;
    if (start < 0) {
        end = std::min(start + length, size);
        start = 0;
    } else {
        end = length > size - start ? size : start + length;
    }
    if (end <= start)
        return;

    entry.coverage.add(start, end);
    if (entry.coverage.covers(size)) {
        // The whole piece that completed the item is used up by this count; overlap with
        // earlier bytes does not start the next round.
        ++entry.completions;
        entry.coverage.clear();
    }
}

std::string Session::currentCode() const
{
    std::lock_guard guard(_lock);
    return _share ? _share->publicCode : std::string();
}

std::string Session::progressJson() const
{
    std::lock_guard guard(_lock);
    if (!_share)
        return "[]";
    std::string out;
    out.reserve(2 + _share->entries.size() * 40);
    out += '[';
    for (const Entry &entry : _share->entries) {
        if (out.size() > 1)
            out += ',';
        out += "{\"id\":";
        out += std::to_string(entry.item.id);
        out += ",\"completions\":";
        out += std::to_string(entry.completions);
        out += '}';
    }
    out += ']';
    return out;
}

std::vector<Session::Entry> Session::_entries(std::vector<ShareItem> items)
{
    std::vector<Entry> entries;
    entries.reserve(items.size());
    for (ShareItem &item : items)
        entries.push_back(Entry{std::move(item), 0, {}});
    return entries;
}

std::unordered_map<std::int64_t, std::size_t> Session::_index(const std::vector<Entry> &entries)
{
    std::unordered_map<std::int64_t, std::size_t> index;
    index.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        index.emplace(entries[i].item.id, i);
    return index;
}

} // namespace ventra
