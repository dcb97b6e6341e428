#pragma once

#include <QString>

// The rules of the server address setting: a host name or IP address with an optional port,
// nothing else. Checked before anything is saved, so a bad value never reaches the links.
namespace ServerAddress {

enum class Problem {
    None,
    Scheme, // "https://…": the scheme follows from the port, and one typed would be ignored
    Path,
    Port, // not a number from 1 to 65535
    Spaces,
    Ipv6, // an IPv6 address without brackets, whose port cannot be told apart
    TooLong,
    Invalid, // not a host name or IP address
};

// The longest address taken: a full DNS name with a port.
inline constexpr qsizetype maxLength = 253 + 6;

// An empty address is fine: it means no server. Surrounding spaces and trailing slashes are
// tidied away by the caller (clean), not refused.
Problem check(const QString &text);
QString clean(const QString &text);

} // namespace ServerAddress
