#include "relay_server/front_connection.h"

#include "relay_server/network_scope.h"

#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <vector>

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using boost::system::error_code;

FrontConnection::FrontConnection(asio::any_io_executor executor, ventra::ByteStream s, asio::ip::address from)
    : stream(std::move(s))
    , deadline(executor)
    , peer(plainAddress(from))
{ }

void FrontConnection::close()
{
    if (closed)
        return;
    closed = true;
    stream.close();
    deadline.cancel();
    if (auto s = waiting.lock()) {
        if (s->body)
            s->body->close();
        s->signal.wake();
    }
}

awaitable<bool> FrontConnection::write(const std::string &data)
{
    try {
        co_await stream.writeAll(asio::buffer(data));
        co_return true;
    } catch (const boost::system::system_error &e) {
        // The receiver went away: the request's log line says so.
        writeError = e.code().message();
        close();
        co_return false;
    }
}

awaitable<void> FrontConnection::readMore(std::string &pending, Scratch &scratch)
{
    if (auto *tls = stream.tls()) {
        // On the heap, not in the coroutine's frame, which every plain connection would carry.
        std::vector<char> buffer(4096);
        buffer.resize(co_await tls->async_read_some(asio::buffer(buffer), use_awaitable));
        pending.append(buffer.data(), buffer.size());
        co_return;
    }
    // A connection waiting for bytes holds no buffer: thousands of slow ones cost little, and
    // what they cost goes back to the system when they go. The read itself does not wait, so
    // one buffer serves every connection.
    auto &socket = stream.socket();
    for (;;) {
        co_await socket.async_wait(tcp::socket::wait_read, use_awaitable);
        const ssize_t n = ::recv(socket.native_handle(), scratch.data(), scratch.size(), MSG_DONTWAIT);
        if (n > 0) {
            pending.append(scratch.data(), std::size_t(n));
            co_return;
        }
        if (n == 0)
            throw boost::system::system_error(asio::error::eof);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            throw boost::system::system_error(error_code(errno, boost::system::system_category()));
    }
}

awaitable<void> FrontConnection::closeAfterUnreadBody(Scratch &scratch)
{
    if (closed)
        co_return;
    error_code ignored;
    if (!stream.tls())
        stream.socket().shutdown(tcp::socket::shutdown_send, ignored);
    deadline.expires_after(lingerTime);
    std::size_t dropped = 0;
    try {
        while (!closed && dropped < lingerLimit)
            dropped += co_await stream.readSome(asio::buffer(scratch));
    } catch (const boost::system::system_error &) {
        // The sender closed, or the moment passed.
    }
    close();
}

awaitable<void> FrontConnection::watch(std::shared_ptr<FrontConnection> conn)
{
    while (!conn->closed) {
        error_code ec;
        co_await conn->deadline.async_wait(asio::redirect_error(use_awaitable, ec));
        if (!conn->closed && conn->deadline.expiry() <= std::chrono::steady_clock::now())
            conn->close();
    }
}
