#include "lan/byte_range.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

// First 8 bytes: the item size; the rest: the Range header. Any range returned must lie inside the item.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qint64 itemSize = 0;
    if (size >= 8) {
        std::memcpy(&itemSize, data, 8);
        itemSize &= 0x7fffffffffffffffLL;
        data += 8;
        size -= 8;
    }
    const QByteArrayView header(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const std::optional<ByteRange> r = parseRange(header, itemSize);
    if (r && !r->unsatisfiable()) {
        if (r->start < 0 || r->start > r->end || r->end >= itemSize)
            __builtin_trap();
    }
    return 0;
}
