#include "tunnel/secure_random.h"

#include <windows.h>

#include <bcrypt.h>

namespace ventra {

bool fillRandom(void *buffer, std::size_t size)
{
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (size > 0) {
        const ULONG piece = size > 0x7fffffff ? 0x7fffffff : static_cast<ULONG>(size);
        // The system's preferred generator, without opening an algorithm provider.
        if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes, piece, BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
            return false;
        bytes += piece;
        size -= piece;
    }
    return true;
}

} // namespace ventra
