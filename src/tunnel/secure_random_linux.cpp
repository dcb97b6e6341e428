/*
 * Fills a buffer from OpenSSL's RAND_bytes, which takes an int length, so sizes above INT_MAX are
 * filled in pieces of INT_MAX bytes.
 */
#include "tunnel/secure_random.h"

#include <openssl/rand.h>

#include <climits>

namespace ventra {

bool fillRandom(void *buffer, std::size_t size)
{
    auto *bytes = static_cast<unsigned char *>(buffer);
    while (size > 0) {
        const int piece = size > INT_MAX ? INT_MAX : static_cast<int>(size);
        if (RAND_bytes(bytes, piece) != 1)
            return false;
        bytes += piece;
        size -= static_cast<std::size_t>(piece);
    }
    return true;
}

} // namespace ventra
