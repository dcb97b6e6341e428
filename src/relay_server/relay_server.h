#pragma once

#include "attempt_limiter.h"
#include "relay_options.h"

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>

namespace ventra {
class ByteStream;
}
class TunnelLink;
class FrontRequest;
struct RelayStream;

// A failure to start, with the exit code a service manager should see.
struct RelayStartError : std::runtime_error
{
    RelayStartError(int code, const std::string &what)
        : std::runtime_error(what)
        , exitCode(code)
    { }
    int exitCode;
};

// The relay: the web front and the tunnel port, on one thread.
class RelayServer
{
public:
    static constexpr auto handshakeTimeout = std::chrono::seconds(10);
    static constexpr auto headTimeout = std::chrono::seconds(10);
    static constexpr auto idleTimeout = std::chrono::seconds(30);
    static constexpr auto answerTimeout = std::chrono::seconds(30);
    static constexpr auto stallTimeout = std::chrono::seconds(120);
    static constexpr auto offlineGrace = std::chrono::seconds(30);

    // Binds both ports and reads every file; throws RelayStartError.
    RelayServer(boost::asio::io_context &io, RelayOptions options);
    ~RelayServer();
    void start();

    std::uint16_t frontPort() const;
    std::uint16_t tunnelPort() const;

    boost::asio::any_io_executor executor() { return _io.get_executor(); }
    const RelayOptions &options() const { return _options; }
    const std::string &relayKey() const { return _key; }
    std::string randomToken() const;
    bool registerLink(const std::shared_ptr<TunnelLink> &link);
    void unregisterLink(TunnelLink *link, bool clean);
    void handshakeDone() { --_handshakes; }

    struct Conn; // one connection on the web front

private:
    boost::asio::awaitable<void> acceptFront();
    boost::asio::awaitable<void> acceptTunnels();
    boost::asio::awaitable<void> frontSession(std::shared_ptr<Conn> conn);
    boost::asio::awaitable<void> tunnelSession(boost::asio::ip::tcp::socket socket);
    boost::asio::awaitable<bool> answer(std::shared_ptr<Conn> conn, FrontRequest &request, std::string &pending);
    boost::asio::awaitable<bool> relay(std::shared_ptr<Conn> conn, FrontRequest &request, const std::string &code,
                                       const std::string &lang);
    boost::asio::awaitable<bool> unlock(std::shared_ptr<Conn> conn, FrontRequest &request, std::string &pending);
    std::string nodesJson(const std::string &host) const;

    boost::asio::io_context &_io;
    RelayOptions _options;
    std::string _key;
    std::string _nodes;
    std::unique_ptr<boost::asio::ssl::context> _tls;
    boost::asio::ip::tcp::acceptor _front;
    boost::asio::ip::tcp::acceptor _tunnel;
    std::unordered_map<std::string, std::shared_ptr<TunnelLink>> _links;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> _offline;
    AttemptLimiter _attempts;
    int _connections = 0;
    int _handshakes = 0;
};
