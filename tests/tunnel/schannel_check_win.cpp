// The library's Schannel client against an OpenSSL server (tls_peer.py) on loopback, built with
// MinGW and run under wine by scripts/check-windows-tls.sh:
//   schannel_check_win <port> <host> ok <bytes>   handshake, <bytes> each way in pieces of odd
//                                                 sizes read back in others, then close_notify
//   schannel_check_win <port> <host> <hex>        the handshake fails with that Windows error
//   schannel_check_win <port> <host> silent       closed without a byte: no TLS answer at all
// Exit status 0 when the case went as named.

#include "protocol/byte_stream.h"
#include "tunnel/tls_client.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>
#include <vector>

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using ventra::ByteStream;

namespace {

int fail(const std::string &what)
{
    std::fprintf(stderr, "schannel_check: %s\n", what.c_str());
    return 1;
}

std::string hex(int code)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(code));
    return text;
}

// Around a record (16 KiB) and far from it, so records are split and gathered every way.
constexpr std::array<std::size_t, 9> writeSizes{1, 5, 16383, 16384, 16385, 300, 70001, 262145, 4096};
constexpr std::array<std::size_t, 6> readSizes{1, 7, 4096, 65536, 17000, 333};

awaitable<void> sendAll(ByteStream &stream, const std::vector<char> &data)
{
    std::size_t at = 0;
    for (std::size_t i = 0; at < data.size(); ++i) {
        const std::size_t n = std::min(writeSizes[i % writeSizes.size()], data.size() - at);
        // Two pieces in one gathered write, as the tunnel's writer sends its frames.
        const std::array<asio::const_buffer, 2> pieces{asio::buffer(data.data() + at, n / 2),
                                                       asio::buffer(data.data() + at + n / 2, n - n / 2)};
        co_await stream.writeAll(pieces);
        at += n;
    }
}

awaitable<int> echo(ByteStream &stream, std::size_t size)
{
    std::vector<char> data(size);
    unsigned state = 12345;
    for (char &c : data) {
        state = state * 1103515245u + 12345u;
        c = static_cast<char>(state >> 16);
    }
    std::exception_ptr sendError;
    bool sent = false;
    asio::co_spawn(co_await asio::this_coro::executor, sendAll(stream, data), [&](std::exception_ptr e) {
        sendError = e;
        sent = true;
    });
    std::vector<char> back;
    std::vector<char> buffer(65536);
    for (std::size_t i = 0; back.size() < data.size(); ++i) {
        const std::size_t want = std::min(readSizes[i % readSizes.size()], data.size() - back.size());
        const std::size_t n = co_await stream.readSome(asio::buffer(buffer.data(), want));
        back.insert(back.end(), buffer.data(), buffer.data() + n);
    }
    // The last write's completion may come after the echo of its bytes.
    asio::steady_timer pause(co_await asio::this_coro::executor);
    for (int i = 0; !sent && i < 500; ++i) {
        pause.expires_after(std::chrono::milliseconds(10));
        co_await pause.async_wait(asio::use_awaitable);
    }
    if (!sent || sendError)
        co_return fail("the writes did not finish");
    if (back != data)
        co_return fail("the echo differs from what was sent");
    std::printf("echoed %zu bytes\n", size);
    co_return 0;
}

awaitable<int> run(ByteStream &stream, tcp::endpoint peer, std::string host, std::string expect, std::size_t size)
{
    co_await stream.socket().async_connect(peer, asio::use_awaitable);
    const ventra::TlsOutcome outcome = co_await ventra::tlsClientHandshake(stream, host);
    if (expect == "silent") {
        if (!outcome.error || outcome.answered)
            co_return fail("a peer that sent nothing counted as TLS");
        std::printf("no TLS answer: %s\n", outcome.error.message().c_str());
        co_return 0;
    }
    if (expect != "ok") {
        if (!outcome.error)
            co_return fail("the handshake succeeded, want " + expect);
        if (hex(outcome.error.value()) != expect)
            co_return fail("refused with " + hex(outcome.error.value()) + " (" + outcome.error.message() + "), want "
                           + expect);
        if (!outcome.answered)
            co_return fail("a refused certificate counted as no TLS");
        std::printf("refused: %s\n", outcome.error.message().c_str());
        co_return 0;
    }
    if (outcome.error)
        co_return fail("handshake: " + hex(outcome.error.value()) + " " + outcome.error.message());
    const int result = co_await echo(stream, size);
    stream.close();
    co_return result;
}

} // namespace

int main(int argc, char **argv)
{
    if (argc < 4)
        return fail("usage: schannel_check_win <port> <host> ok <bytes> | <hex error> | silent");
    const tcp::endpoint peer(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(std::atoi(argv[1])));
    const std::size_t size = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 0;
    asio::io_context io;
    ByteStream stream = ventra::tlsClientStream(io);
    int status = 1;
    asio::co_spawn(io, run(stream, peer, argv[2], argv[3], size), [&](std::exception_ptr e, int result) {
        status = result;
        if (e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::exception &x) {
                status = fail(x.what());
            }
        }
    });
    io.run();
    return status;
}
