#pragma once

// A kernel pipe that moves bytes between two sockets without copying them through user memory
// (splice on Linux). Elsewhere create() gives nothing and callers copy instead.

#include <cstddef>
#include <memory>

namespace ventra {

class SplicePipe
{
public:
    enum class Result { Moved, WouldBlock, End, Failed };

    static std::unique_ptr<SplicePipe> create();
    virtual ~SplicePipe() = default;

    // From a non-blocking socket into the pipe: at most `max` bytes. `moved` is set on Moved.
    virtual Result fill(int socket, std::size_t max, std::size_t &moved) = 0;
    // From the pipe to a non-blocking socket.
    virtual Result drain(int socket, std::size_t &moved) = 0;
    virtual std::size_t held() const = 0;
    virtual std::size_t capacity() const = 0;
};

} // namespace ventra
