#pragma once

#include <boost/asio/ip/address.hpp>

// Loopback, private (RFC 1918, unique local) and link-local addresses: those of a LAN.
bool isPrivateAddress(const boost::asio::ip::address &address);
// The address as the relay keys clients by: IPv4-mapped IPv6 as IPv4.
boost::asio::ip::address plainAddress(const boost::asio::ip::address &address);
