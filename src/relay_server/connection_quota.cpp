/*
 * Counts admitted connections through three maps kept in step: ticket to address key, key to live
 * count, and unproven tickets with their shed callbacks, ordered by ticket number and so by age.
 * Callers check, add, mark proven, and release on every end.
 */
#include "relay_server/connection_quota.h"

#include "relay_server/network_scope.h"

ConnectionQuota::ConnectionQuota(int total, int perAddress)
    : _total(total)
    , _perAddress(perAddress)
{ }

// An IPv4 key is its 4 raw bytes. An IPv6 key is its first 8 bytes plus "/64", 11 bytes in all, so
// addresses in one /64 share a count and never collide with an IPv4 key.
std::string ConnectionQuota::addressKey(const boost::asio::ip::address &given)
{
    const auto address = plainAddress(given);
    if (address.is_v4()) {
        const auto b = address.to_v4().to_bytes();
        return std::string(reinterpret_cast<const char *>(b.data()), b.size());
    }
    const auto b = address.to_v6().to_bytes();
    return std::string(reinterpret_cast<const char *>(b.data()), 8) + "/64";
}

// The per-address test comes first, so with perAddress 4 a fifth connection from one address gets
// AddressFull even when the total is also full.
ConnectionQuota::Verdict ConnectionQuota::check(const boost::asio::ip::address &address, bool exempt) const
{
    if (!exempt && count(address) >= _perAddress)
        return Verdict::AddressFull;
    return size() >= _total ? Verdict::Full : Verdict::Admit;
}

int ConnectionQuota::count(const boost::asio::ip::address &address) const
{
    const auto found = _perKey.find(addressKey(address));
    return found == _perKey.end() ? 0 : found->second;
}

ConnectionQuota::Ticket ConnectionQuota::add(const boost::asio::ip::address &address, std::function<void()> shed)
{
    // Tickets start at 1, so the default ticket of 0 never names a live connection.
    const Ticket ticket = ++_next;
    std::string key = addressKey(address);
    ++_perKey[key];
    _owners.emplace(ticket, std::move(key));
    _unproven.emplace(ticket, std::move(shed));
    return ticket;
}

// The connection still counts toward both limits; only sheddability ends.
void ConnectionQuota::proven(Ticket ticket) { _unproven.erase(ticket); }

// Once a ticket is proven or released, this does nothing.
void ConnectionQuota::setShed(Ticket ticket, std::function<void()> shed)
{
    const auto found = _unproven.find(ticket);
    if (found != _unproven.end())
        found->second = std::move(shed);
}

// An unknown or already released ticket is ignored, so release may be called twice. A key is
// erased when its count reaches zero.
void ConnectionQuota::release(Ticket ticket)
{
    const auto owner = _owners.find(ticket);
    if (owner == _owners.end())
        return;
    const auto key = _perKey.find(owner->second);
    if (key != _perKey.end() && --key->second <= 0)
        _perKey.erase(key);
    _owners.erase(owner);
    _unproven.erase(ticket);
}

bool ConnectionQuota::shedOldest()
{
    if (_unproven.empty())
        return false;
    // Taken out first: shedding may end the connection, and its owner releases it then.
    auto oldest = _unproven.begin();
    std::function<void()> shed = std::move(oldest->second);
    _unproven.erase(oldest);
    if (shed)
        shed();
    // This returns true even when the taken entry had no callback.
    return true;
}
