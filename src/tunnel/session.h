#pragma once

#include "coverage.h"
#include "share_item.h"

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace ventra {

struct ShareSettings
{
    std::string tunnel; // relay host of the tunnel endpoint
    std::string code;   // share code
    std::string device; // name announced to the relay
    std::string lan;    // "host:port" of the LAN server, or ""
};

// The one share of the process. Every method takes the lock, so calls may come from any
// thread; the relay connection will run on its own thread against the same state.
class Session
{
public:
    static Session &instance();

    void start(ShareSettings settings, std::vector<ShareItem> items);
    void stop();
    // False when no share runs.
    bool updateItems(std::vector<ShareItem> items);
    bool updateLan(std::string lan);
    void reportPiece(std::int64_t id, std::int64_t offset, std::int64_t length);

    std::string currentCode() const;
    std::string progressJson() const;

private:
    struct Entry
    {
        ShareItem item;
        std::int64_t completions = 0;
        Coverage coverage;
    };
    struct Share
    {
        ShareSettings settings;
        std::string publicCode;
        std::vector<Entry> entries;
        std::unordered_map<std::int64_t, std::size_t> indexById;
    };

    static std::vector<Entry> _entries(std::vector<ShareItem> items);
    static std::unordered_map<std::int64_t, std::size_t> _index(const std::vector<Entry> &entries);

    mutable std::mutex _lock;
    std::optional<Share> _share;
};

} // namespace ventra
