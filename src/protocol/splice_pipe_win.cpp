#include "protocol/splice_pipe.h"

namespace ventra {

// Windows has no splice: bodies are copied through a buffer.
std::unique_ptr<SplicePipe> SplicePipe::create() { return nullptr; }

} // namespace ventra
