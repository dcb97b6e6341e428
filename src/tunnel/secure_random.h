#pragma once

#include <cstddef>

namespace ventra {

// Fills the buffer from the platform's cryptographic generator (BCryptGenRandom on Windows,
// OpenSSL's elsewhere). False when the generator fails; the buffer is then not to be used.
bool fillRandom(void *buffer, std::size_t size);

} // namespace ventra
