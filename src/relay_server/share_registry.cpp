#include "relay_server/share_registry.h"

#include "protocol/tunnel_messages.h"
#include "relay_server/connection_quota.h"
#include "relay_server/public_code.h"
#include "relay_server/tunnel_link.h"

#include <openssl/rand.h>

ShareRegistry::ShareRegistry(int maxTunnels, bool keptKey, std::vector<std::string> otherNodes)
    : _maxTunnels(maxTunnels)
    , _keptKey(keptKey)
    , _otherNodes(std::move(otherNodes))
{ }

LinkRegistry::Enrolment ShareRegistry::enrol(const std::shared_ptr<TunnelLink> &link)
{
    if (!_taking) // a library of version 2 goes straight to the node named
        return {Enrolment::Verdict::Draining, link->version() >= 2 ? moveTarget() : std::string()};
    const std::string key = link->key();
    const auto found = _links.find(key);
    if (found != _links.end()) {
        // Only the holder of the share's secret reaches the same code: this is the share again,
        // and the old link is likely half open.
        auto old = found->second;
        _links.erase(found);
        old->setEndReason("replaced");
        old->close(false);
    } else if (int(_links.size()) >= _maxTunnels) {
        return {Enrolment::Verdict::Full, {}};
    }
    _links[key] = link;
    _offline.erase(key);
    ++_peers[ConnectionQuota::addressKey(link->peer())];
    // Back after the restart: from now on its code follows the usual rules.
    if (Clock::now() < _startedAt + startGrace)
        _returned.insert(key);
    else if (!_returned.empty())
        _returned.clear();
    return {};
}

void ShareRegistry::withdraw(TunnelLink &link, bool clean)
{
    const std::string peer = ConnectionQuota::addressKey(link.peer());
    if (--_peers[peer] <= 0)
        _peers.erase(peer);
    const std::string key = link.key();
    const auto found = _links.find(key);
    if (found == _links.end() || found->second.get() != &link)
        return; // replaced by the share's new link, or moved away
    _links.erase(found);
    const auto now = Clock::now();
    if (_offline.size() > 100000) {
        for (auto it = _offline.begin(); it != _offline.end();)
            it = it->second < now ? _offline.erase(it) : std::next(it);
    }
    if (!clean)
        _offline[key] = now + offlineGrace;
}

void ShareRegistry::moved(TunnelLink &link)
{
    const auto found = _links.find(link.key());
    if (found != _links.end() && found->second.get() == &link)
        _links.erase(found);
}

std::string ShareRegistry::attachToken(const std::shared_ptr<RelayStream> &stream)
{
    if (_attachTokens.size() >= 1024) {
        for (auto it = _attachTokens.begin(); it != _attachTokens.end();)
            it = it->second.expired() ? _attachTokens.erase(it) : std::next(it);
    }
    std::string token(ventra::attachTokenSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(token.data()), int(token.size())) != 1)
        return {}; // the body then comes in frames
    _attachTokens[token] = stream;
    return token;
}

std::shared_ptr<RelayStream> ShareRegistry::takeAttached(const std::string &token)
{
    const auto found = _attachTokens.find(token);
    if (found == _attachTokens.end())
        return nullptr;
    auto stream = found->second.lock();
    _attachTokens.erase(found);
    return stream;
}

std::shared_ptr<TunnelLink> ShareRegistry::find(const std::string &key) const
{
    const auto found = _links.find(key);
    return found == _links.end() ? nullptr : found->second;
}

bool ShareRegistry::mayReturn(const std::string &key) const
{
    const auto now = Clock::now();
    const auto offline = _offline.find(key);
    if (offline != _offline.end() && offline->second > now)
        return true;
    // Shares of the last run register again within moments of a restart; until they have had
    // the time, a code of the right form is "reconnecting", not "gone". With a new key no
    // code of a last run can come back.
    return _keptKey && key.size() == publicCodeLength && now < _startedAt + startGrace && !_returned.count(key);
}

int ShareRegistry::sharesFrom(const boost::asio::ip::address &peer) const
{
    const auto found = _peers.find(ConnectionQuota::addressKey(peer));
    return found == _peers.end() ? 0 : found->second;
}

std::string ShareRegistry::moveTarget()
{
    if (_otherNodes.empty())
        return {};
    return _otherNodes[_moveTurn++ % _otherNodes.size()];
}

bool ShareRegistry::anyMoving() const
{
    for (const auto &[key, link] : _links) {
        if (link->moving())
            return true;
    }
    return false;
}

void ShareRegistry::closeAll(const char *reason)
{
    const Links links = _links;
    for (const auto &[key, link] : links) {
        if (reason)
            link->setEndReason(reason);
        link->close(false);
    }
}
