#pragma once

#include <QByteArrayView>

#include <optional>

// An inclusive byte range of an item; (-1, -1) means the Range header cannot be satisfied.
struct ByteRange
{
    qint64 start = 0;
    qint64 end = 0;

    bool unsatisfiable() const { return start == -1 && end == -1; }
    friend bool operator==(const ByteRange &, const ByteRange &) = default;
};

// Reads a single "bytes=S-E" range; absent means "send everything".
// Numbers beyond 64 bits saturate, so they end up unsatisfiable or as "the whole suffix".
std::optional<ByteRange> parseRange(std::optional<QByteArrayView> header, qint64 size);
