#pragma once

#include "relay_server/link_registry.h"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

// The shares this node holds, by the key of their public code; the codes that may still come
// back (lost a moment ago, or held before a restart); the attach tokens of large bodies; and
// where shares go when the node drains.
class ShareRegistry : public LinkRegistry
{
public:
    using Links = std::unordered_map<std::string, std::shared_ptr<TunnelLink>>;
    static constexpr auto offlineGrace = std::chrono::seconds(30);
    // After a restart (the key kept from a previous run), its shares are still on their way back.
    static constexpr auto startGrace = std::chrono::seconds(30);

    // otherNodes: tunnel addresses of the cluster's other nodes, where draining shares move.
    ShareRegistry(int maxTunnels, bool keptKey, std::vector<std::string> otherNodes);

    Enrolment enrol(const std::shared_ptr<TunnelLink> &link) override;
    void withdraw(TunnelLink &link, bool clean) override;
    void moved(TunnelLink &link) override;
    std::string attachToken(const std::shared_ptr<RelayStream> &stream) override;
    std::shared_ptr<RelayStream> takeAttached(const std::string &token) override;

    std::shared_ptr<TunnelLink> find(const std::string &key) const;
    const Links &links() const { return _links; }
    std::size_t size() const { return _links.size(); }
    // The share behind a code may still come back: lost a moment ago, or this node just started.
    bool mayReturn(const std::string &key) const;
    // Registered shares from this client address: their body connections have a budget of their own.
    int sharesFrom(const boost::asio::ip::address &peer) const;

    // Draining: no new shares; the next node a moving share should go to ("" outside a cluster).
    void stopTaking() { _taking = false; }
    std::string moveTarget();
    // Some share was told to move and has not registered elsewhere yet.
    bool anyMoving() const;
    // Closes every link, each with this reason in its log line (none: the plain "lost").
    void closeAll(const char *reason);

private:
    using Clock = std::chrono::steady_clock;

    int _maxTunnels;
    bool _keptKey;
    std::vector<std::string> _otherNodes;
    Links _links;
    std::unordered_map<std::string, Clock::time_point> _offline;
    std::unordered_map<std::string, std::weak_ptr<RelayStream>> _attachTokens;
    std::unordered_map<std::string, int> _peers; // registered shares per client address
    Clock::time_point _startedAt = Clock::now();
    std::unordered_set<std::string> _returned; // shares back since the start, while in its grace
    bool _taking = true;
    std::size_t _moveTurn = 0;
};
