#pragma once

#include <QString>

#include <functional>

// Share codes: four letters then four digits, without the look-alikes l, o, 0 and 1.
namespace ShareCode {

inline constexpr char letters[] = "abcdefghijkmnpqrstuvwxyz";
inline constexpr char digits[] = "23456789";

// Each character from its own uniformly drawn byte of the given source.
QString draw(const std::function<quint8()> &nextByte);
// With the system's cryptographically secure source.
QString random();

} // namespace ShareCode
