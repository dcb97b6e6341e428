/*
 * Checks UTF-8 one sequence at a time. The lead byte fixes how many continuation bytes follow and
 * the allowed range of the first one; the rest only need the 10xxxxxx pattern.
 */
#include "protocol/utf8.h"

namespace ventra {

bool isValidUtf8(std::string_view text)
{
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    const auto *end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p++;
        if (lead < 0x80)
            continue;
        int continuation = 0;
        // The range of the first continuation byte rules out overlongs, surrogates and
        // values past U+10FFFF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // C0 and C1 could only start overlong two-byte forms. They fall to the refusal below, as
        // do F5 and above and a stray continuation byte in lead position.
        if (lead >= 0xC2 && lead <= 0xDF) {
            continuation = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            continuation = 2;
            // E0 followed by 80..9F would encode a value below U+0800, and ED followed by A0..BF
            // would encode a surrogate. Likewise F0 below 90 gives a value under U+10000, and F4
            // above 8F goes past U+10FFFF.
            if (lead == 0xE0)
                low = 0xA0;
            else if (lead == 0xED)
                high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            continuation = 3;
            if (lead == 0xF0)
                low = 0x90;
            else if (lead == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        // A sequence cut off by the end of the text is refused before any byte past the end is
        // read.
        if (end - p < continuation)
            return false;
        if (*p < low || *p > high)
            return false;
        for (int i = 1; i < continuation; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return false;
        }
        p += continuation;
    }
    return true;
}

} // namespace ventra
