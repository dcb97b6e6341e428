#include "lan/request_head.h"

#include <cstddef>
#include <cstdint>

// Feeds the bytes in two parts, as they may arrive from a socket, and checks the parser's promises.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray all(reinterpret_cast<const char *>(data), static_cast<qsizetype>(size));
    const qsizetype split = size ? data[0] % (all.size() + 1) : 0;
    RequestHeadParser parser;
    QByteArray buffer = all.left(split);
    for (int step = 0; step < 2; ++step) {
        for (int guard = 0; guard < 64; ++guard) {
            const qsizetype before = buffer.size();
            const auto status = parser.feed(buffer);
            if (status == RequestHeadParser::Status::Done) {
                if (buffer.size() >= before)
                    __builtin_trap(); // a finished head must consume bytes
                if (parser.head().version != 10 && parser.head().version != 11)
                    __builtin_trap();
                continue;
            }
            if (status != RequestHeadParser::Status::NeedMore)
                buffer.clear(); // the connection would close here
            break;
        }
        if (buffer.size() > 4 * RequestHeadParser::headLimit)
            __builtin_trap();
        buffer += all.mid(split);
    }
    return 0;
}
