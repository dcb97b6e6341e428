#pragma once

#include <boost/asio/ip/address.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <unordered_map>

// Connections of one kind (front connections, tunnel handshakes), counted per client address
// (IPv6 by its /64, which one subscriber usually holds whole) and in all. Those that have not
// yet proven themselves (no complete head, no first frame) can be shed, oldest first, to make
// room for a newcomer when the whole quota is used: a flood of slow connections then cannot
// keep others out for longer than it takes to open new ones. One thread, no locks.
class ConnectionQuota
{
public:
    using Ticket = std::uint64_t;
    enum class Verdict { Admit, AddressFull, Full };

    ConnectionQuota(int total, int perAddress);

    // Whether a connection from this address fits; exempt addresses (a trusted front that
    // speaks for many receivers) have no share of their own.
    Verdict check(const boost::asio::ip::address &address, bool exempt = false) const;
    // Counts a connection; shed closes it (the owner then calls release as for any end).
    Ticket add(const boost::asio::ip::address &address, std::function<void()> shed);
    // The connection has shown it is what it claims: it is no longer shed for newcomers.
    void proven(Ticket ticket);
    // Replaces how the connection is closed (its socket moved into another object).
    void setShed(Ticket ticket, std::function<void()> shed);
    void release(Ticket ticket);
    // Closes the oldest connection not yet proven; false when every one has proven itself.
    bool shedOldest();

    int size() const { return int(_owners.size()); }
    int count(const boost::asio::ip::address &address) const;
    int total() const { return _total; }
    // The key connections are counted under.
    static std::string addressKey(const boost::asio::ip::address &address);

private:
    int _total;
    int _perAddress;
    Ticket _next = 0;
    std::unordered_map<Ticket, std::string> _owners;
    std::unordered_map<std::string, int> _perKey;
    std::map<Ticket, std::function<void()>> _unproven; // by age
};
