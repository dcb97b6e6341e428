/*
 * Tells whether a client address is on a LAN, after turning IPv4-mapped IPv6 into IPv4 so that
 * both forms of one client are keyed and judged alike.
 */
#include "relay_server/network_scope.h"

boost::asio::ip::address plainAddress(const boost::asio::ip::address &address)
{
    if (address.is_v6() && address.to_v6().is_v4_mapped())
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, address.to_v6());
    return address;
}

bool isPrivateAddress(const boost::asio::ip::address &given)
{
    const auto address = plainAddress(given);
    if (address.is_loopback())
        return true;
    if (address.is_v4()) {
        const auto b = address.to_v4().to_bytes();
        // The test (b[1] & 0xf0) == 16 matches 172.16 through 172.31; 169.254 is link-local.
        return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168)
            || (b[0] == 169 && b[1] == 254);
    }
    const auto b = address.to_v6().to_bytes();
    // These are fc00::/7 (first byte fc or fd) and fe80::/10.
    return (b[0] & 0xfe) == 0xfc || (b[0] == 0xfe && (b[1] & 0xc0) == 0x80);
}
