/*
 * Turns an HTTP Range header value into an inclusive ByteRange for an item of size bytes.
 * parseRange accepts one digits-dash-digits form after "bytes=" and returns nullopt for anything
 * else. It converts each side with saturatingNumber, then checks the result against size and
 * returns the -1, -1 range when it falls outside.
 */
#include "lan/byte_range.h"

#include <limits>

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

qint64 saturatingNumber(QByteArrayView digits)
{
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    qint64 n = 0;
    for (char c : digits) {
        const int d = c - '0';
        // Stops before n * 10 + d could pass the qint64 maximum and returns that maximum instead.
        if (n > (max - d) / 10)
            return max;
        n = n * 10 + d;
    }
    return n;
}

} // namespace

std::optional<ByteRange> parseRange(std::optional<QByteArrayView> header, qint64 size)
{
    constexpr QByteArrayView prefix("bytes=");
    if (!header || !header->startsWith(prefix))
        return std::nullopt;

    const QByteArrayView value = header->sliced(prefix.size());
    const qsizetype dash = value.indexOf('-');
    if (dash < 0)
        return std::nullopt;
    const QByteArrayView s = value.first(dash);
    const QByteArrayView e = value.sliced(dash + 1);
    for (QByteArrayView part : {s, e}) {
        for (char c : part) {
            if (!isDigit(c))
                return std::nullopt; // a list of ranges, spaces, a second dash, ...
        }
    }

    constexpr ByteRange unsatisfiable{-1, -1};
    if (s.isEmpty() && e.isEmpty())
        return unsatisfiable;

    qint64 start = 0;
    qint64 end = 0;
    if (s.isEmpty()) {
        const qint64 n = saturatingNumber(e);
        if (n < 1)
            return unsatisfiable;
        // A suffix takes the last n bytes, clamped to the item: with size 1000, "-200" gives 800
        // to 999 and "-5000" gives 0 to 999.
        start = size - std::min(n, size);
        end = size - 1;
    } else if (e.isEmpty()) {
        start = saturatingNumber(s);
        end = size - 1;
    } else {
        start = saturatingNumber(s);
        end = saturatingNumber(e);
    }
    if (start <= end && end < size && start >= 0)
        return ByteRange{start, end};
    return unsatisfiable;
}
