/*
 * Relays a fixed number of bytes from one connection to another, either by kernel splice or by
 * copying through a user-space buffer. pump chooses the path. When zeroCopy is asked, length is
 * nonzero, both ends are plain TCP sockets, a SplicePipe can be created and both sockets switch to
 * non-blocking mode, spliceBytes moves the data; otherwise copyBytes does. Both return the count
 * moved, which falls short of length when an end closes or fails, and both report the running
 * total to the progress callback after each step.
 */
#include "protocol/byte_pump.h"

#include "protocol/splice_pipe.h"

#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <vector>

namespace ventra {
namespace {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;

// Upper bound of the copy buffer; a smaller body gets a buffer of its own size, e.g. a 10,000-byte
// body allocates 10,000 bytes rather than 256 KiB.
constexpr std::size_t copyBuffer = 256 * 1024;

tcp::socket *plainSocket(tcp::socket &socket) { return &socket; }
// A TLS stream gives null, so splice never moves its raw encrypted bytes past the TLS layer.
tcp::socket *plainSocket(ByteStream &stream) { return stream.secure() ? nullptr : &stream.socket(); }

awaitable<std::size_t> readSome(tcp::socket &socket, asio::mutable_buffer buffer)
{
    co_return co_await socket.async_read_some(buffer, asio::use_awaitable);
}
awaitable<std::size_t> readSome(ByteStream &stream, asio::mutable_buffer buffer)
{
    co_return co_await stream.readSome(buffer);
}

template<typename From>
awaitable<std::uint64_t> copyBytes(From &from, ByteStream &to, std::uint64_t length, const PumpProgress &progress)
{
    // A length of 0 gives an empty buffer and the loop below never runs, returning 0.
    std::vector<char> buffer(std::min<std::uint64_t>(copyBuffer, length));
    std::uint64_t moved = 0;
    try {
        while (moved < length) {
            const std::size_t want = std::min<std::uint64_t>(buffer.size(), length - moved);
            // A read may return fewer bytes than want; the loop keeps going until length is
            // reached or an error ends it.
            const std::size_t got = co_await readSome(from, asio::buffer(buffer.data(), want));
            co_await to.writeAll(asio::buffer(buffer.data(), got));
            moved += got;
            if (progress)
                progress(moved);
        }
    } catch (const boost::system::system_error &) {
        // end of input or a closed end: the caller sees the short count
    }
    co_return moved;
}

// filled counts bytes taken from in and moved counts bytes delivered to out; their difference is
// what the pipe holds.
awaitable<std::uint64_t> spliceBytes(SplicePipe &pipe, tcp::socket &in, tcp::socket &out, std::uint64_t length,
                                     const PumpProgress &progress)
{
    std::uint64_t filled = 0;
    std::uint64_t moved = 0;
    bool inputOver = false;
    try {
        while (moved < length) {
            std::size_t step = 0;
            bool progressed = false;
            // Fill only while input remains, fewer than length bytes have entered and the pipe has
            // room; the request is capped at length - filled, e.g. length 100 and filled 90 asks
            // for at most 10.
            if (!inputOver && filled < length && pipe.held() < pipe.capacity()) {
                const std::size_t room = pipe.capacity() - pipe.held();
                switch (pipe.fill(in.native_handle(), std::min<std::uint64_t>(room, length - filled), step)) {
                case SplicePipe::Result::Moved:
                    filled += step;
                    progressed = true;
                    break;
                case SplicePipe::Result::WouldBlock: break;
                case SplicePipe::Result::End:
                // End or Failed on input stops further filling, but bytes already in the pipe are
                // still drained.
                case SplicePipe::Result::Failed: inputOver = true; break;
                }
            }
            if (pipe.held() > 0) {
                switch (pipe.drain(out.native_handle(), step)) {
                case SplicePipe::Result::Moved:
                    moved += step;
                    progressed = true;
                    if (progress)
                        progress(moved);
                    break;
                case SplicePipe::Result::WouldBlock: break;
                case SplicePipe::Result::End:
                // An output that ends or fails returns at once with the short count.
                case SplicePipe::Result::Failed: co_return moved;
                }
            }
            if (progressed)
                continue;
            // Nothing moved this round: wait for out to accept more while the pipe holds bytes,
            // stop once input is over and the pipe is empty, otherwise wait for in to become
            // readable.
            if (pipe.held() > 0)
                co_await out.async_wait(tcp::socket::wait_write, asio::use_awaitable);
            else if (inputOver)
                break;
            else
                co_await in.async_wait(tcp::socket::wait_read, asio::use_awaitable);
        }
    } catch (const boost::system::system_error &) {
        // a closed end: the caller sees the short count
    }
    co_return moved;
}

template<typename From>
awaitable<std::uint64_t> pump(From &from, ByteStream &to, std::uint64_t length, const PumpProgress &progress,
                              bool zeroCopy)
{
    tcp::socket *in = plainSocket(from);
    tcp::socket *out = plainSocket(to);
    if (zeroCopy && in && out && length > 0) {
        if (auto pipe = SplicePipe::create()) {
            boost::system::error_code ec;
            // Fill and drain report WouldBlock and the loop waits with async_wait, so both sockets
            // must not block; if either switch fails, the copy path is used.
            in->native_non_blocking(true, ec);
            if (!ec)
                out->native_non_blocking(true, ec);
            if (!ec)
                co_return co_await spliceBytes(*pipe, *in, *out, length, progress);
        }
    }
    co_return co_await copyBytes(from, to, length, progress);
}

} // namespace

// The overloads differ only in the source type; pump's template picks the matching readSome and
// plainSocket.
awaitable<std::uint64_t> pumpBytes(tcp::socket &from, ByteStream &to, std::uint64_t length, PumpProgress progress,
                                   bool zeroCopy)
{
    co_return co_await pump(from, to, length, progress, zeroCopy);
}

awaitable<std::uint64_t> pumpBytes(ByteStream &from, ByteStream &to, std::uint64_t length, PumpProgress progress,
                                   bool zeroCopy)
{
    co_return co_await pump(from, to, length, progress, zeroCopy);
}

} // namespace ventra
