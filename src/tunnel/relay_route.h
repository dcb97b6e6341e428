#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace ventra {

// Where a share's tunnel connects next: the address the application chose, then the other
// nodes its relay listed (protocol version 2), in an order of the share's own so the shares of
// a lost node spread over the rest. A draining relay may name the next node itself.
class RelayRoute
{
public:
    explicit RelayRoute(std::string first);

    const std::string &current() const { return _addresses[_at]; }
    // The current address split for the resolver: brackets of an IPv6 address removed; the
    // port 7000 when none is given.
    std::string host() const;
    std::string port() const;

    // The other nodes of the relay's cluster, replacing what an earlier welcome said.
    void learned(const std::vector<std::string> &nodes);
    // A draining relay named the node to go to.
    void moveTo(const std::string &address);
    void registered() { _failures = 0; }
    // The current address did not take the share: moves on and says whether an address not
    // yet tried since the last registration is left to try at once.
    bool failed();

private:
    std::vector<std::string> _addresses;
    std::size_t _at = 0;
    std::size_t _failures = 0;
};

} // namespace ventra
