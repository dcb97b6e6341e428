/*
 * Keeps the relay addresses in order, with a cursor and a count of failures since the last
 * registration; the first address never moves. learned rebuilds the rest of the list, moveTo jumps
 * to a named node, and failed steps the cursor round the list.
 */
#include "tunnel/relay_route.h"

#include "tunnel/secure_random.h"

#include <algorithm>
#include <cstdint>

namespace ventra {

RelayRoute::RelayRoute(std::string first) { _addresses.push_back(std::move(first)); }

std::string RelayRoute::host() const
{
    const std::string &address = current();
    // "[::1]:7000" gives "::1"; with no colon, the whole address is the host.
    std::string host = address.substr(0, address.rfind(':'));
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    return host;
}

std::string RelayRoute::port() const
{
    const std::string &address = current();
    const std::size_t colon = address.rfind(':');
    return colon == std::string::npos ? "7000" : address.substr(colon + 1);
}

void RelayRoute::learned(const std::vector<std::string> &nodes)
{
    // The application's choice and the node in use stay; the rest follow in a random order.
    std::vector<std::string> kept{_addresses.front()};
    if (current() != kept.front())
        kept.push_back(current());
    std::vector<std::string> others;
    for (const std::string &node : nodes) {
        if (std::find(kept.begin(), kept.end(), node) == kept.end()
            && std::find(others.begin(), others.end(), node) == others.end())
            others.push_back(node);
    }
    for (std::size_t i = others.size(); i > 1; --i) {
        std::uint32_t r = 0;
        fillRandom(&r, sizeof r);
        std::swap(others[i - 1], others[r % i]);
    }
    const std::string now = current();
    _addresses = std::move(kept);
    _addresses.insert(_addresses.end(), others.begin(), others.end());
    // The current address is always in kept, so it is found again at its new index.
    _at = static_cast<std::size_t>(std::find(_addresses.begin(), _addresses.end(), now) - _addresses.begin());
}

void RelayRoute::moveTo(const std::string &address)
{
    auto found = std::find(_addresses.begin(), _addresses.end(), address);
    if (found == _addresses.end())
        found = _addresses.insert(_addresses.end(), address);
    _at = static_cast<std::size_t>(found - _addresses.begin());
    _failures = 0;
}

bool RelayRoute::failed()
{
    // With three addresses starting at index 0, three calls return true, true, then false, with
    // the cursor back at 0 and the count reset. With one address, the first call returns false.
    _at = (_at + 1) % _addresses.size();
    if (++_failures < _addresses.size())
        return true;
    _failures = 0;
    return false;
}

} // namespace ventra
