#include "tunnel/session.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <utility>

namespace ventra {

Session &Session::instance()
{
    // Never destroyed: a late call from another thread during exit must still find it.
    static Session *session = new Session;
    return *session;
}

Session &Session::receiving()
{
    static Session *session = new Session;
    return *session;
}

void Session::start(ShareSettings settings, std::vector<ShareItem> items)
{
    Share share;
    share.settings = std::move(settings);
    share.entries = _entries(std::move(items));
    share.indexById = _index(share.entries);
    share.maxRuns = _maxRuns(share.entries.size());
    TunnelClient::Options tunnel;
    tunnel.tunnel = share.settings.tunnel;
    tunnel.shareCode = share.settings.code;
    tunnel.summary = _summary(share.settings, share.entries);
    tunnel.lanPort = lanPortOf(share.settings.lan);
    tunnel.sizes = _sizes(share.entries);

    std::optional<Share> ended(std::move(share));
    Pending dropped;
    std::uint64_t generation = 0;
    {
        std::lock_guard guard(_lock);
        generation = ended->generation = ++_generation;
        if (_share) {
            // A start without a stop replaces the running share: what waited was sent by its server.
            dropped.swap(_pending);
        } else {
            for (const std::int64_t id : _applyPending(ended->entries, ended->maxRuns, nullptr))
                _pending.erase(id);
        }
        ended.swap(_share);
    }
    // The old share, and its tunnel, end outside the lock; the new tunnel starts only then, so
    // two never speak for the same share at once.
    ended.reset();
    if (tunnel.tunnel.empty())
        return;
    auto client = std::make_unique<TunnelClient>(std::move(tunnel));
    std::lock_guard guard(_lock);
    // A stop or another start in between wins; this client then ends here, after the lock.
    if (_share && _share->generation == generation)
        _share->tunnel = std::move(client);
}

void Session::stop()
{
    std::optional<Share> ended;
    Pending dropped;
    {
        std::lock_guard guard(_lock);
        ended.swap(_share);
        dropped.swap(_pending);
    }
    // Both are freed outside the lock.
}

bool Session::updateItems(std::vector<ShareItem> items)
{
    // Everything that can fail runs before the list is replaced, so a failure leaves the old one.
    std::vector<Entry> entries = _entries(std::move(items));
    auto indexById = _index(entries);
    const std::size_t maxRuns = _maxRuns(entries.size());

    std::lock_guard guard(_lock);
    if (!_share)
        return false;
    const std::vector<std::int64_t> used = _applyPending(entries, maxRuns, &_share->indexById);
    for (Entry &entry : entries) {
        const auto found = _share->indexById.find(entry.item.id);
        if (found == _share->indexById.end())
            continue;
        Entry &old = _share->entries[found->second];
        entry.earlier = old.earlier;
        // Bytes of a file that changed size say nothing about the new content.
        if (old.item.size == entry.item.size)
            entry.sends = std::move(old.sends);
        else
            entry.earlier += old.sends.completions();
    }
    _share->entries.swap(entries);
    _share->indexById.swap(indexById);
    _share->maxRuns = maxRuns;
    if (_share->tunnel)
        _share->tunnel->update(_summary(_share->settings, _share->entries), lanPortOf(_share->settings.lan),
                               _sizes(_share->entries));
    for (const std::int64_t id : used)
        _pending.erase(id);
    return true;
}

bool Session::updateLan(std::string lan)
{
    std::lock_guard guard(_lock);
    if (!_share)
        return false;
    _share->settings.lan.swap(lan);
    if (_share->tunnel)
        _share->tunnel->update(_summary(_share->settings, _share->entries), lanPortOf(_share->settings.lan),
                               _sizes(_share->entries));
    return true;
}

void Session::reportPiece(std::int64_t id, std::int64_t offset, std::int64_t length)
{
    // Nothing that could count: a piece with no bytes counts only as the GET of an empty item.
    if (id < 0 || length < 0 || (length == 0 && offset != 0))
        return;
    std::lock_guard guard(_lock);
    if (_share) {
        const auto found = _share->indexById.find(id);
        if (found != _share->indexById.end()) {
            _share->entries[found->second].sends.report(offset, length, _share->maxRuns);
            return;
        }
    }
    auto waiting = _pending.find(id);
    if (waiting == _pending.end()) {
        // Beyond this a piece is lost: a count delayed, never one invented.
        if (_pending.size() >= maxPendingItems)
            return;
        waiting = _pending.emplace(id, SendCounts(SendCounts::unknownSize)).first;
    }
    waiting->second.report(offset, length, maxPendingRuns);
}

std::string Session::currentCode() const
{
    std::lock_guard guard(_lock);
    return _share && _share->tunnel ? _share->tunnel->publicCode() : std::string();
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
        out += std::to_string(entry.earlier + entry.sends.completions());
        out += '}';
    }
    // The state of the public link rides at the end, as an entry without an id, so a reader
    // of the counts alone passes over it.
    if (out.size() > 1)
        out += ',';
    out += linkJson(_share->tunnel ? std::optional<LinkStatus>(_share->tunnel->linkStatus()) : std::nullopt);
    out += ']';
    return out;
}

std::string Session::linkJson(const std::optional<LinkStatus> &status)
{
    nlohmann::json link = nlohmann::json::object();
    if (!status) {
        link["reason"] = "no-server";
    } else {
        link["registered"] = status->registered;
        if (status->registered)
            link["version"] = status->version;
        if (!status->reason.empty())
            link["reason"] = status->reason;
        if (!status->address.empty())
            link["address"] = status->address;
        link["failures"] = status->failures;
        // Only when there were any, so the entry reads as before for a sound library.
        if (status->faults > 0)
            link["faults"] = status->faults;
    }
    return nlohmann::json{{"link", std::move(link)}}.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::vector<Session::Entry> Session::_entries(std::vector<ShareItem> items)
{
    std::vector<Entry> entries;
    entries.reserve(items.size());
    for (ShareItem &item : items) {
        const std::int64_t size = item.size;
        entries.push_back(Entry{std::move(item), 0, SendCounts(size)});
    }
    return entries;
}

ShareSummary Session::_summary(const ShareSettings &settings, const std::vector<Entry> &entries)
{
    ShareSummary summary;
    summary.device = settings.device;
    if (summary.device.size() > maxDeviceNameBytes) {
        std::size_t cut = maxDeviceNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(summary.device[cut]) & 0xC0) == 0x80)
            --cut;
        summary.device.resize(cut);
    }
    summary.items = static_cast<std::int64_t>(entries.size());
    for (const Entry &entry : entries)
        summary.bytes += std::max<std::int64_t>(entry.item.size, 0);
    return summary;
}

ItemSizes Session::_sizes(const std::vector<Entry> &entries)
{
    ItemSizes sizes;
    sizes.reserve(entries.size());
    for (const Entry &entry : entries)
        sizes.emplace(entry.item.id, entry.item.size);
    return sizes;
}

std::unordered_map<std::int64_t, std::size_t> Session::_index(const std::vector<Entry> &entries)
{
    std::unordered_map<std::int64_t, std::size_t> index;
    index.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        index.emplace(entries[i].item.id, i);
    return index;
}

std::size_t Session::_maxRuns(std::size_t items)
{
    return std::clamp(runBudget / std::max<std::size_t>(items, 1), minRunsPerItem, maxRunsPerItem);
}

std::vector<std::int64_t> Session::_applyPending(std::vector<Entry> &entries, std::size_t maxRuns,
                                                 const std::unordered_map<std::int64_t, std::size_t> *known) const
{
    std::vector<std::int64_t> used;
    if (_pending.empty())
        return used;
    for (Entry &entry : entries) {
        if (known && known->count(entry.item.id))
            continue;
        const auto waiting = _pending.find(entry.item.id);
        if (waiting == _pending.end())
            continue;
        waiting->second.addTo(entry.sends, maxRuns);
        used.push_back(entry.item.id);
    }
    return used;
}

} // namespace ventra
