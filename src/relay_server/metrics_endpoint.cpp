/*
 * Serves the Prometheus text that the render callback returns, over plain HTTP on a socket of its
 * own. The constructor binds and listens at once, start spawns one accept loop, and each accepted
 * socket gets its own serve coroutine that reads one request head, answers and closes. The accept
 * loop and every serve share the connection count, which caps open connections at maxConnections.
 * Close stops the accept loop but leaves running serves to finish.
 */
#include "relay_server/metrics_endpoint.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <memory>
#include <vector>

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;

MetricsEndpoint::MetricsEndpoint(asio::io_context &io, const std::string &host, std::uint16_t port,
                                 std::function<std::string()> render)
    : _io(io)
    , _acceptor(io)
    , _render(std::move(render))
{
    // make_address takes only a literal address; a host name is not resolved, and an unparsable
    // host throws here.
    const tcp::endpoint endpoint(asio::ip::make_address(host), port);
    _acceptor.open(endpoint.protocol());
    _acceptor.set_option(tcp::acceptor::reuse_address(true));
    _acceptor.bind(endpoint);
    _acceptor.listen();
}

void MetricsEndpoint::start() { asio::co_spawn(_io, accept(), asio::detached); }

void MetricsEndpoint::close()
{
    error_code ignored;
    _acceptor.close(ignored);
}

// With port 0 the system picks a free port, and this reports which one it picked.
std::uint16_t MetricsEndpoint::port() const { return _acceptor.local_endpoint().port(); }

asio::awaitable<void> MetricsEndpoint::accept()
{
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await _acceptor.async_accept(asio::redirect_error(asio::use_awaitable, ec));
        if (ec) {
            // Closing the acceptor makes the pending accept fail, and that ends the loop. Any
            // other error pauses 50 ms so that a lasting one does not spin.
            if (!_acceptor.is_open())
                co_return;
            asio::steady_timer pause(_io, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(asio::use_awaitable, ec));
            continue;
        }
        if (_connections >= maxConnections) {
            socket.close(ec);
            continue;
        }
        asio::co_spawn(_io, serve(std::move(socket)), asio::detached);
    }
}

asio::awaitable<void> MetricsEndpoint::serve(tcp::socket socket)
{
    ++_connections;
    // The socket is shared so the deadline handler keeps it alive and can close it, which fails
    // any read or write still in progress.
    auto shared = std::make_shared<tcp::socket>(std::move(socket));
    // A scraper that sends nothing is cut off.
    asio::steady_timer deadline(_io, std::chrono::seconds(5));
    deadline.async_wait([shared](error_code ec) {
        if (!ec)
            shared->close(ec);
    });
    std::string head;
    std::vector<char> buffer(1024);
    error_code ec;
    // Reads until a blank line ends the head or at least 8192 bytes have arrived. A head cut off
    // by that cap or by the deadline gets no answer at all.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 8192) {
        const std::size_t n =
            co_await shared->async_read_some(asio::buffer(buffer), asio::redirect_error(asio::use_awaitable, ec));
        if (ec)
            break;
        head.append(buffer.data(), n);
    }
    if (!ec && head.find("\r\n\r\n") != std::string::npos) {
        const std::size_t lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        const bool get = line.rfind("GET ", 0) == 0;
        const bool isHead = line.rfind("HEAD ", 0) == 0;
        // For "GET /metrics?x=1 HTTP/1.1", pathAt is 4, target is "/metrics?x=1" and path is
        // "/metrics".
        const std::size_t pathAt = line.find(' ') + 1;
        const std::string target = line.substr(pathAt, line.find(' ', pathAt) - pathAt);
        const std::string path = target.substr(0, target.find('?'));
        std::string status = "200 OK";
        std::string type = "text/plain; version=0.0.4; charset=utf-8";
        std::string body;
        if (!get && !isHead) {
            status = "405 Method Not Allowed";
            type = "text/plain; charset=utf-8";
            body = "GET /metrics\n";
        } else if (path != "/metrics") {
            status = "404 Not Found";
            type = "text/plain; charset=utf-8";
            body = "GET /metrics\n";
        } else {
            body = _render();
        }
        std::string answer = "HTTP/1.1 " + status + "\r\nContent-Type: " + type
            + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
        // HEAD gets the same headers as GET, including the Content-Length of the rendered body,
        // but not the body itself.
        if (!isHead)
            answer += body;
        co_await asio::async_write(*shared, asio::buffer(answer), asio::redirect_error(asio::use_awaitable, ec));
    }
    // A cancelled timer runs its handler with an error code, so the handler does not close the
    // socket a second time.
    deadline.cancel();
    shared->shutdown(tcp::socket::shutdown_both, ec);
    shared->close(ec);
    --_connections;
}
