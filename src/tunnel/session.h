#pragma once

#include "protocol/send_counts.h"
#include "tunnel/share_item.h"
#include "tunnel/tunnel_client.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ventra {

struct ShareSettings
{
    std::string tunnel; // relay host of the tunnel endpoint
    std::string code; // share code
    std::string device; // name announced to the relay
    std::string lan; // "host:port" of the LAN server, or ""
};

// One session of the process with the relay: instance() is the share of files, receiving() the
// session that takes files (no items), each with its own lock, link and threads. Every method
// takes the lock, so calls may come from any thread; the relay connection runs on a thread of
// its own (TunnelClient), which never takes this lock, so ending it under no lock cannot deadlock.
class Session
{
public:
    static Session &instance();
    static Session &receiving();

    void start(ShareSettings settings, std::vector<ShareItem> items);
    void stop();
    // False when no share runs.
    bool updateItems(std::vector<ShareItem> items);
    bool updateLan(std::string lan);
    // A piece for an item the share does not list yet, or sent while no share runs (the LAN
    // server answers before the relay is chosen), waits for the item and then counts.
    void reportPiece(std::int64_t id, std::int64_t offset, std::int64_t length);

    std::string currentCode() const;
    // The counts, then {"link":{...}}: what the relay link is doing (see VentraProgress).
    std::string progressJson() const;
    // {"link":{...}} for a status, or for no tunnel at all ("reason":"no-server").
    static std::string linkJson(const std::optional<LinkStatus> &status);

private:
    struct Entry
    {
        ShareItem item;
        std::int64_t earlier = 0; // copies counted before the item changed size
        SendCounts sends;
    };
    struct Share
    {
        ShareSettings settings;
        std::uint64_t generation = 0;
        std::vector<Entry> entries;
        std::unordered_map<std::int64_t, std::size_t> indexById;
        std::size_t maxRuns = 0; // per item
        std::unique_ptr<TunnelClient> tunnel;
    };
    using Pending = std::unordered_map<std::int64_t, SendCounts>;

    // Memory stays flat however clients scatter their ranges: about 16 MB for the runs of a
    // share up to 4096 items, 4 KB per item beyond. The least per item leaves room for the
    // gaps of a download over 16 connections.
    static constexpr std::size_t maxRunsPerItem = 1024;
    static constexpr std::size_t minRunsPerItem = 64;
    static constexpr std::size_t runBudget = std::size_t(1) << 18;
    static constexpr std::size_t maxPendingItems = 1024;
    static constexpr std::size_t maxPendingRuns = 64;

    static std::vector<Entry> _entries(std::vector<ShareItem> items);
    static std::unordered_map<std::int64_t, std::size_t> _index(const std::vector<Entry> &entries);
    static std::size_t _maxRuns(std::size_t items);
    static ShareSummary _summary(const ShareSettings &settings, const std::vector<Entry> &entries);
    static ItemSizes _sizes(const std::vector<Entry> &entries);
    // Adds the waiting pieces of the listed items; returns the ids whose pieces were used.
    std::vector<std::int64_t> _applyPending(std::vector<Entry> &entries, std::size_t maxRuns,
                                            const std::unordered_map<std::int64_t, std::size_t> *known) const;

    mutable std::mutex _lock;
    std::uint64_t _generation = 0;
    std::optional<Share> _share;
    Pending _pending;
};

} // namespace ventra
