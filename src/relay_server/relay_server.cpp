#include "relay_server.h"

#include "byte_pump.h"
#include "byte_stream.h"
#include "front_request.h"
#include "log_line.h"
#include "metrics_endpoint.h"
#include "network_scope.h"
#include "public_code.h"
#include "raw_head.h"
#include "relay_pages.h"
#include "tunnel_frame.h"
#include "tunnel_link.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

std::string readFile(const std::string &path, const char *what)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    if (!in || !(text << in.rdbuf()))
        throw RelayStartError(66, std::string("cannot read ") + what + " " + path);
    return text.str();
}

std::string hex(const unsigned char *bytes, std::size_t n)
{
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < n; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// The key of the public codes; kept says whether it is one a previous run handed codes out with.
std::string loadKey(const std::string &path, bool &kept)
{
    unsigned char fresh[32];
    RAND_bytes(fresh, sizeof fresh);
    kept = false;
    if (path.empty())
        return std::string(reinterpret_cast<const char *>(fresh), sizeof fresh);
    std::error_code ec;
    kept = std::filesystem::exists(path, ec);
    if (!kept) {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        std::filesystem::permissions(path, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                     std::filesystem::perm_options::replace, ec);
        if (!out || !(out << hex(fresh, sizeof fresh) << '\n') || !out.flush())
            throw RelayStartError(73, "cannot create the secret file " + path);
    }
    std::string key = readFile(path, "the secret file");
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r' || key.back() == ' '))
        key.pop_back();
    if (key.size() < 32)
        throw RelayStartError(78, "the secret file " + path + " holds fewer than 32 characters");
    return key;
}

const char *reason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 416: return "Range Not Satisfiable";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "Status";
    }
}

std::string canonicalName(const std::string &lower)
{
    std::string out = lower;
    bool start = true;
    for (char &c : out) {
        if (start && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        start = c == '-';
    }
    if (out == "Etag")
        return "ETag";
    if (out == "X-Xss-Protection")
        return "X-XSS-Protection";
    return out;
}

struct Answer
{
    int status = 200;
    std::string type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> extra;
};

std::string render(const Answer &a, bool head, bool keepAlive)
{
    std::string out = "HTTP/1.1 " + std::to_string(a.status) + " " + reason(a.status) + "\r\n";
    out += "Content-Type: " + a.type + "\r\nContent-Length: " + std::to_string(a.body.size()) + "\r\n";
    out += "X-Frame-Options: SAMEORIGIN\r\nX-Content-Type-Options: nosniff\r\nX-XSS-Protection: 1; mode=block\r\n"
           "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n";
    for (const auto &[name, value] : a.extra)
        out += name + ": " + value + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!head)
        out += a.body;
    return out;
}

bool safeHost(const std::string &host)
{
    return !host.empty() && host.size() < 256
        && host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]")
        == std::string::npos;
}

std::string formValue(std::string_view body, std::string_view key)
{
    std::size_t at = 0;
    while (at <= body.size()) {
        std::size_t end = body.find('&', at);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view pair = body.substr(at, end - at);
        if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=') {
            std::string out;
            const std::string_view v = pair.substr(key.size() + 1);
            for (std::size_t i = 0; i < v.size(); ++i) {
                if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1]))
                    && std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
                    out += static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16));
                    i += 2;
                } else {
                    out += v[i] == '+' ? ' ' : v[i];
                }
            }
            return out;
        }
        at = end + 1;
    }
    return {};
}

} // namespace

struct RelayServer::Conn
{
    Conn(asio::any_io_executor executor, ventra::ByteStream s, asio::ip::address peer)
        : stream(std::move(s))
        , deadline(executor)
        , peer(plainAddress(peer))
    { }
    void close()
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
    awaitable<bool> write(const std::string &data)
    {
        try {
            co_await stream.writeAll(asio::buffer(data));
            co_return true;
        } catch (const boost::system::system_error &) {
            close();
            co_return false;
        }
    }

    ventra::ByteStream stream;
    asio::steady_timer deadline;
    asio::ip::address peer;
    std::weak_ptr<RelayStream> waiting;
    ConnectionQuota::Ticket ticket = 0;
    bool closed = false;
};

namespace {

// Closes the connection when its deadline passes; every phase moves the deadline.
awaitable<void> watchdog(std::shared_ptr<RelayServer::Conn> conn);

} // namespace

RelayServer::RelayServer(asio::io_context &io, RelayOptions options)
    : _io(io)
    , _options(std::move(options))
    , _front(io)
    , _tunnel(io)
    // A client address gets a share of the front well below the whole of it.
    , _frontQuota(_options.maxConnections, std::min(_options.maxConnectionsPerAddress, _options.maxConnections))
    , _handshakes(_options.maxHandshakes, _options.maxHandshakesPerAddress)
    // Body connections are bounded per address by the downloads its shares may run.
    , _bodyHandshakes(_options.maxHandshakes * 16, _options.maxHandshakes * 16)
{
    _key = loadKey(_options.secretFile, _keptKey);
    if (!_options.clusterFile.empty()) {
        std::string error;
        _cluster = ClusterConfig::parse(readFile(_options.clusterFile, "the cluster file"), error);
        if (!_cluster)
            throw RelayStartError(78, "the cluster file " + _options.clusterFile + ": " + error);
        if (!_cluster->find(_options.nodePrefix))
            throw RelayStartError(
                78, "the cluster file " + _options.clusterFile + " has no node \"" + _options.nodePrefix + "\"");
        _nodes = _cluster->nodesJson();
    }
    for (const std::string &proxy : _options.trustedProxies) {
        error_code ec;
        const auto address = asio::ip::make_address(proxy, ec);
        if (ec)
            throw RelayStartError(64, "--trusted-proxy: not an IP address: " + proxy);
        _trustedProxies.push_back(plainAddress(address));
    }
    if (!_options.nodesFile.empty()) {
        _nodes = readFile(_options.nodesFile, "the node list");
        const auto parsed = nlohmann::json::parse(_nodes, nullptr, false);
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("nodes") || !parsed["nodes"].is_array())
            throw RelayStartError(78, "the node list " + _options.nodesFile + " is not {\"nodes\": [...]}");
    }
    if (!_options.tlsCert.empty()) {
        _tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
        _tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2
                          | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1
                          | asio::ssl::context::no_tlsv1_1);
        error_code ec;
        _tls->use_certificate_chain_file(_options.tlsCert, ec);
        if (ec)
            throw RelayStartError(66, "cannot read the certificate " + _options.tlsCert + ": " + ec.message());
        _tls->use_private_key_file(_options.tlsKey, asio::ssl::context::pem, ec);
        if (ec)
            throw RelayStartError(66, "cannot read the key " + _options.tlsKey + ": " + ec.message());
    }
    auto bind = [](tcp::acceptor &acceptor, const std::string &host, std::uint16_t port) {
        error_code ec;
        const auto address = asio::ip::make_address(host, ec);
        if (ec)
            throw RelayStartError(64, "not an IP address: " + host);
        const tcp::endpoint endpoint(address, port);
        acceptor.open(endpoint.protocol(), ec);
        if (!ec)
            acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec)
            acceptor.bind(endpoint, ec);
        if (!ec)
            acceptor.listen(asio::socket_base::max_listen_connections, ec);
        if (ec)
            throw RelayStartError(69, "cannot listen on " + host + ":" + std::to_string(port) + ": " + ec.message());
    };
    bind(_front, _options.listenHost, _options.listenPort);
    bind(_tunnel, _options.listenHost, _options.tunnelPort);
    if (!_options.metricsHost.empty()) {
        try {
            _metricsEndpoint = std::make_unique<MetricsEndpoint>(io, _options.metricsHost, _options.metricsPort,
                                                                 [this] { return _metrics.render(gauges()); });
        } catch (const boost::system::system_error &e) {
            throw RelayStartError(69,
                                  "cannot serve metrics on " + _options.metricsHost + ":"
                                      + std::to_string(_options.metricsPort) + ": " + e.code().message());
        }
    }
}

RelayServer::~RelayServer()
{
    error_code ignored;
    _front.close(ignored);
    _tunnel.close(ignored);
    auto links = _links;
    for (auto &[code, link] : links)
        link->close(false);
}

void RelayServer::start()
{
    HeapTrim::reserveSocketStates(_io, _options.maxConnections + _options.maxHandshakes * 17);
    asio::co_spawn(_io, acceptFront(), asio::detached);
    asio::co_spawn(_io, acceptTunnels(), asio::detached);
    if (_metricsEndpoint)
        _metricsEndpoint->start();
}

std::uint16_t RelayServer::metricsPort() const { return _metricsEndpoint ? _metricsEndpoint->port() : 0; }

std::uint16_t RelayServer::frontPort() const { return _front.local_endpoint().port(); }

std::uint16_t RelayServer::tunnelPort() const { return _tunnel.local_endpoint().port(); }

std::string RelayServer::randomToken() const
{
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    return hex(bytes, sizeof bytes);
}

bool RelayServer::registerLink(const std::shared_ptr<TunnelLink> &link)
{
    const std::string key = link->key();
    const auto found = _links.find(key);
    if (found != _links.end()) {
        // Only the holder of the share's secret reaches the same code: this is the share again,
        // and the old link is likely half open.
        auto old = found->second;
        _links.erase(found);
        old->setEndReason("replaced");
        old->close(false);
    } else if (int(_links.size()) >= _options.maxTunnels) {
        return false;
    }
    _links[key] = link;
    _offline.erase(key);
    // Back after the restart: from now on its code follows the usual rules.
    if (Clock::now() < _startedAt + startGrace)
        _returned.insert(key);
    else if (!_returned.empty())
        _returned.clear();
    return true;
}

void RelayServer::linkMoved(TunnelLink *link)
{
    const auto found = _links.find(link->key());
    if (found != _links.end() && found->second.get() == link)
        _links.erase(found);
}

void RelayServer::linkEnded(const TunnelLink &link, bool clean)
{
    LogLine line("tunnel");
    line.add("tunnel", link.id()).add("peer", link.peer().to_string()).add("v", link.version());
    if (link.publicCode().empty()) {
        line.add("outcome", "refused").add("reason", link.endReason() ? link.endReason() : "closed");
    } else {
        const char *outcome = link.endReason() ? link.endReason() : clean ? "stopped" : "lost";
        line.add("outcome", outcome).add("requests", link.tally.requests).add("bytes", link.tally.bytes);
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - link.started()).count();
    line.addMs("ms", seconds * 1000).write();
}

std::vector<std::string> RelayServer::peerTunnels() const
{
    return _cluster ? _cluster->tunnelAddressesBut(_options.nodePrefix) : std::vector<std::string>();
}

RelayMetrics::Gauges RelayServer::gauges() const
{
    RelayMetrics::Gauges g;
    g.tunnels = static_cast<std::int64_t>(_links.size());
    g.downloads = _downloads;
    g.frontConnections = _connections;
    g.draining = _draining;
    return g;
}

asio::ip::address RelayServer::viewer(const Conn &conn, const FrontRequest &request) const
{
    if (std::find(_trustedProxies.begin(), _trustedProxies.end(), conn.peer) == _trustedProxies.end())
        return conn.peer;
    error_code ec;
    const auto said = asio::ip::make_address(request.header("x-real-ip"), ec);
    return ec ? conn.peer : plainAddress(said);
}

bool RelayServer::mayReturn(const std::string &key) const
{
    const auto now = Clock::now();
    const auto offline = _offline.find(key);
    if (offline != _offline.end() && offline->second > now)
        return true;
    // Shares of the last run register again within moments of a restart; until they have had
    // the time, a code of the right form is "reconnecting", not "gone". With a new key no
    // code of a last run can come back.
    return _keptKey && key.size() == publicCodeLength && now < _startedAt + startGrace && !_returned.count(key);
}

void RelayServer::unregisterLink(TunnelLink *link, bool clean)
{
    const std::string key = link->key();
    const auto found = _links.find(key);
    if (found == _links.end() || found->second.get() != link)
        return;
    _links.erase(found);
    const auto now = Clock::now();
    if (_offline.size() > 100000) {
        for (auto it = _offline.begin(); it != _offline.end();)
            it = it->second < now ? _offline.erase(it) : std::next(it);
    }
    if (!clean)
        _offline[key] = now + offlineGrace;
}

awaitable<void> RelayServer::acceptFront()
{
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await _front.async_accept(asio::redirect_error(use_awaitable, ec));
        if (ec) {
            if (ec == asio::error::operation_aborted || !_front.is_open())
                co_return;
            // Out of descriptors, say: wait a moment instead of spinning.
            asio::steady_timer pause(_io, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
            continue;
        }
        const auto peer = plainAddress(socket.remote_endpoint(ec).address());
        if (ec)
            continue;
        // A full front first sheds connections that have not sent a whole head yet: a crowd of
        // slow ones cannot keep receivers out.
        const auto verdict = _frontQuota.check(peer, trustedProxy(peer));
        if (verdict == ConnectionQuota::Verdict::AddressFull
            || (verdict == ConnectionQuota::Verdict::Full && !_frontQuota.shedOldest())) {
            _metrics.refused(verdict == ConnectionQuota::Verdict::AddressFull ? RelayMetrics::Refusal::Address
                                                                              : RelayMetrics::Refusal::Connections);
            socket.close(ec);
            continue;
        }
        if (verdict == ConnectionQuota::Verdict::Full)
            _metrics.refused(RelayMetrics::Refusal::Shed);
        socket.set_option(tcp::no_delay(true), ec);
        auto conn = _tls
            ? std::make_shared<Conn>(_io.get_executor(), ventra::ByteStream(std::move(socket), *_tls), peer)
            : std::make_shared<Conn>(_io.get_executor(), ventra::ByteStream(std::move(socket)), peer);
        conn->ticket = _frontQuota.add(peer, [weak = std::weak_ptr<Conn>(conn)] {
            if (auto c = weak.lock())
                c->close();
        });
        asio::co_spawn(_io, frontSession(conn), asio::detached);
    }
}

awaitable<void> RelayServer::acceptTunnels()
{
    for (;;) {
        error_code ec;
        tcp::socket socket = co_await _tunnel.async_accept(asio::redirect_error(use_awaitable, ec));
        if (ec) {
            if (ec == asio::error::operation_aborted || !_tunnel.is_open())
                co_return;
            asio::steady_timer pause(_io, std::chrono::milliseconds(50));
            co_await pause.async_wait(asio::redirect_error(use_awaitable, ec));
            continue;
        }
        const auto peer = plainAddress(socket.remote_endpoint(ec).address());
        ConnectionQuota *quota = ec ? nullptr : admitTunnel(peer);
        if (!quota) {
            socket.close(ec);
            continue;
        }
        asio::co_spawn(_io, tunnelSession(std::move(socket), quota), asio::detached);
    }
}

ConnectionQuota *RelayServer::admitTunnel(const asio::ip::address &peer)
{
    if (int(_links.size()) >= _options.maxTunnels + _options.maxHandshakes) {
        _metrics.refused(RelayMetrics::Refusal::Handshakes);
        return nullptr;
    }
    // Shares registered from this address open a body connection per large download: those
    // draw on a budget of their own, as large as the downloads the shares may run.
    const auto shares = _registeredPeers.find(ConnectionQuota::addressKey(peer));
    if (shares != _registeredPeers.end() && _bodyHandshakes.count(peer) < shares->second * _options.maxStreamsPerShare
        && _bodyHandshakes.size() < _bodyHandshakes.total())
        return &_bodyHandshakes;
    // Anyone else waits for a handshake slot, a few per address; when all are taken, the
    // oldest connection that has not said its first frame makes room.
    const auto verdict = _handshakes.check(peer, trustedProxy(peer));
    if (verdict == ConnectionQuota::Verdict::AddressFull) {
        _metrics.refused(RelayMetrics::Refusal::Address);
        return nullptr;
    }
    if (verdict == ConnectionQuota::Verdict::Full) {
        if (!_handshakes.shedOldest()) {
            _metrics.refused(RelayMetrics::Refusal::Handshakes);
            return nullptr;
        }
        _metrics.refused(RelayMetrics::Refusal::Shed);
    }
    return &_handshakes;
}

void RelayServer::handshakeDone(ConnectionQuota::Ticket ticket)
{
    const auto found = _handshakeQuota.find(ticket);
    if (found == _handshakeQuota.end())
        return;
    found->second->release(ticket);
    _handshakeQuota.erase(found);
    _heapTrim.fell(openConnections());
}

void RelayServer::setHandshakeShed(ConnectionQuota::Ticket ticket, std::function<void()> shed)
{
    const auto found = _handshakeQuota.find(ticket);
    if (found != _handshakeQuota.end())
        found->second->setShed(ticket, std::move(shed));
}

void RelayServer::peerRegistered(const asio::ip::address &peer, int change)
{
    const std::string key = ConnectionQuota::addressKey(peer);
    if ((_registeredPeers[key] += change) <= 0)
        _registeredPeers.erase(key);
}

bool RelayServer::trustedProxy(const asio::ip::address &peer) const
{
    return std::find(_trustedProxies.begin(), _trustedProxies.end(), peer) != _trustedProxies.end();
}

awaitable<void> RelayServer::tunnelSession(tcp::socket socket, ConnectionQuota *quota)
{
    error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
    const auto peer = plainAddress(socket.remote_endpoint(ec).address());
    if (ec)
        co_return;
    // One deadline for the whole way to the first frame, TLS included.
    const auto firstFrameBy = Clock::now() + handshakeTimeout;
    auto stream = std::make_shared<std::optional<ventra::ByteStream>>();
    auto raw = std::make_shared<tcp::socket>(std::move(socket));
    auto closeEarly = [raw, stream] {
        error_code e;
        if (*stream)
            (*stream)->close();
        else
            raw->close(e);
    };
    const ConnectionQuota::Ticket ticket = quota->add(peer, closeEarly);
    _handshakeQuota.emplace(ticket, quota);
    _heapTrim.rose(openConnections());
    auto deadline = std::make_shared<asio::steady_timer>(_io, firstFrameBy);
    deadline->async_wait([closeEarly, deadline](error_code e) {
        if (!e)
            closeEarly();
    });
    // TLS or not is told by the first byte: a TLS record starts with 22, a hello frame with 1.
    unsigned char first = 0;
    co_await raw->async_receive(asio::buffer(&first, 1), tcp::socket::message_peek,
                                asio::redirect_error(use_awaitable, ec));
    if (ec || (first == 22 && !_tls)) {
        deadline->cancel();
        raw->close(ec);
        handshakeDone(ticket);
        co_return;
    }
    if (first != 22 && _tls) {
        const std::string refusal =
            ventra::encodeFrame(ventra::FrameType::GoAway, 0, ventra::encodeGoAway("tls-required"));
        co_await asio::async_write(*raw, asio::buffer(refusal), asio::redirect_error(use_awaitable, ec));
        deadline->cancel();
        raw->close(ec);
        handshakeDone(ticket);
        co_return;
    }
    if (_tls) {
        stream->emplace(std::move(*raw), *_tls);
        co_await (*stream)->tls()->async_handshake(asio::ssl::stream_base::server,
                                                   asio::redirect_error(use_awaitable, ec));
    } else {
        stream->emplace(std::move(*raw));
    }
    deadline->cancel();
    if (ec) {
        (*stream)->close();
        handshakeDone(ticket);
        co_return;
    }
    auto link = std::make_shared<TunnelLink>(*this, std::move(**stream), peer, ticket, firstFrameBy);
    stream->reset();
    co_await link->run(); // counts the handshake done itself
}

namespace {

awaitable<void> watchdog(std::shared_ptr<RelayServer::Conn> conn)
{
    while (!conn->closed) {
        error_code ec;
        co_await conn->deadline.async_wait(asio::redirect_error(use_awaitable, ec));
        if (!conn->closed && conn->deadline.expiry() <= Clock::now())
            conn->close();
    }
}

} // namespace

awaitable<void> RelayServer::readMore(Conn &conn, std::string &pending)
{
    if (auto *tls = conn.stream.tls()) {
        // On the heap, not in the coroutine's frame, which every plain connection would carry.
        std::vector<char> buffer(4096);
        buffer.resize(co_await tls->async_read_some(asio::buffer(buffer), use_awaitable));
        pending.append(buffer.data(), buffer.size());
        co_return;
    }
    // A connection waiting for bytes holds no buffer: thousands of slow ones cost little, and
    // what they cost goes back to the system when they go. The read itself does not wait, so
    // one buffer serves every connection.
    auto &socket = conn.stream.socket();
    for (;;) {
        co_await socket.async_wait(tcp::socket::wait_read, use_awaitable);
        const ssize_t n = ::recv(socket.native_handle(), _readScratch.data(), _readScratch.size(), MSG_DONTWAIT);
        if (n > 0) {
            pending.append(_readScratch.data(), std::size_t(n));
            co_return;
        }
        if (n == 0)
            throw boost::system::system_error(asio::error::eof);
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            throw boost::system::system_error(error_code(errno, boost::system::system_category()));
    }
}

awaitable<void> RelayServer::frontSession(std::shared_ptr<Conn> conn)
{
    ++_connections;
    _heapTrim.rose(openConnections());
    // The first head (and the TLS handshake) must be done within headTimeout of connecting.
    conn->deadline.expires_after(headTimeout);
    asio::co_spawn(_io, watchdog(conn), asio::detached);
    try {
        if (auto *tls = conn->stream.tls()) {
            co_await tls->async_handshake(asio::ssl::stream_base::server, use_awaitable);
        }
        std::string pending;
        bool first = true;
        while (!conn->closed) {
            // Between requests the connection is idle; from the first byte of the next head, the
            // whole head has headTimeout, however slowly it trickles in (no renewal per read).
            bool begun = first || !pending.empty();
            if (!first)
                conn->deadline.expires_after(begun ? headTimeout : idleTimeout);
            first = false;
            FrontRequest request;
            FrontRequest::Feed state = FrontRequest::Feed::NeedMore;
            for (;;) {
                std::size_t used = 0;
                state = request.feed(pending, used);
                pending.erase(0, used);
                if (state != FrontRequest::Feed::NeedMore)
                    break;
                co_await readMore(*conn, pending);
                if (!std::exchange(begun, true))
                    conn->deadline.expires_after(headTimeout);
            }
            if (state == FrontRequest::Feed::Error) {
                _metrics.refused(RelayMetrics::Refusal::BadRequest);
                Answer a;
                a.status = request.errorStatus();
                a.body = RelayPages::notice("en", RelayPages::Notice::BadRequest);
                co_await conn->write(render(a, request.isHead(), false));
                break;
            }
            _frontQuota.proven(conn->ticket);
            if (!co_await answer(conn, request, pending))
                break;
        }
    } catch (const std::exception &) { }
    conn->close();
    _frontQuota.release(conn->ticket);
    --_connections;
    _heapTrim.fell(openConnections());
}

awaitable<bool> RelayServer::answer(std::shared_ptr<Conn> conn, FrontRequest &request, std::string &pending)
{
    const FrontRequest::Route route = request.route();
    const std::string lang = RelayPages::language(request.header("accept-language"));
    const bool head = request.isHead();
    // A draining node closes every connection after its answer, so the front moves on.
    const bool keep = request.keepAlive() && route.kind != FrontRequest::Kind::Refused && !_draining;
    const std::string key(publicCodeKey(route.publicCode));
    // Behind a cluster's front: the front asks the share's home node first, then the others; a
    // node without the share says so with a 403 that the receiver never sees. The front's last
    // ask says whether the home node could not be reached.
    const bool fromFront = trustedProxy(conn->peer);
    const bool probe = fromFront && !key.empty() && request.header("x-ferrybox-front") == "route";
    const bool homeLost = fromFront && request.header("x-ferrybox-home") == "lost";
    Answer a;
    switch (route.kind) {
    case FrontRequest::Kind::Refused:
        _metrics.refused(RelayMetrics::Refusal::BadRequest);
        a.status = route.status;
        a.body = RelayPages::notice(lang, RelayPages::Notice::BadRequest);
        if (route.status == 405)
            a.extra.emplace_back("Allow", "GET, HEAD");
        co_await conn->write(render(a, head, false));
        co_return false;
    case FrontRequest::Kind::Ping:
        a.type = "text/plain; charset=utf-8";
        a.body = "pong\n";
        if (_draining) {
            // The application's node choice passes over a node that is going away.
            a.status = 503;
            a.body = "draining\n";
        }
        break;
    case FrontRequest::Kind::Nodes: {
        a.type = "application/json";
        std::string host = request.header("host");
        if (!safeHost(host))
            host = _options.listenHost + ":" + std::to_string(_options.listenPort);
        a.body = nodesJson(host);
        break;
    }
    case FrontRequest::Kind::Devices: {
        std::vector<RelayPages::Device> devices;
        const auto who = viewer(*conn, request);
        const bool viewerPrivate = isPrivateAddress(who);
        for (const auto &[code, link] : _links) {
            const bool near = link->peer() == who || (viewerPrivate && isPrivateAddress(link->peer()));
            if (near)
                devices.push_back(
                    {link->token(), link->summary().device, link->summary().items, link->summary().bytes});
        }
        std::sort(devices.begin(), devices.end(), [](const auto &x, const auto &y) { return x.name < y.name; });
        a.body = RelayPages::deviceList(lang, devices);
        break;
    }
    case FrontRequest::Kind::Unlock: co_return co_await unlock(conn, request, pending);
    case FrontRequest::Kind::SharePage:
    case FrontRequest::Kind::AddSlash:
        if (_links.count(key)) {
            a.status = route.kind == FrontRequest::Kind::SharePage ? 302 : 301;
            a.body.clear();
            a.extra.emplace_back("Location", "/d/" + route.publicCode + "/");
            break;
        }
        [[fallthrough]];
    case FrontRequest::Kind::NotFound: {
        if (probe) {
            a.status = 403;
            break;
        }
        if (!route.publicCode.empty() && (mayReturn(key) || homeLost)) {
            a.status = 503;
            a.extra.emplace_back("Retry-After", "5");
            a.body = RelayPages::notice(lang, RelayPages::Notice::Offline);
        } else {
            a.status = 404;
            a.body = RelayPages::notice(lang, RelayPages::Notice::Gone);
        }
        break;
    }
    case FrontRequest::Kind::Relay:
        if (!_links.count(key)) {
            Answer gone;
            if (probe) {
                gone.status = 403;
                co_return co_await conn->write(render(gone, head, keep)) && keep;
            }
            // When the front could not reach the share's home node, the share is most likely
            // on its way to another one: "reconnecting" rather than "gone".
            const bool soon = mayReturn(key) || homeLost;
            gone.status = soon ? 503 : 404;
            if (soon)
                gone.extra.emplace_back("Retry-After", "5");
            gone.body = RelayPages::notice(lang, soon ? RelayPages::Notice::Offline : RelayPages::Notice::Gone);
            refusedRequest(*conn, request, soon ? RelayMetrics::Refusal::Offline : RelayMetrics::Refusal::UnknownShare,
                           gone.status);
            co_return co_await conn->write(render(gone, head, keep)) && keep;
        }
        co_return co_await relayCounted(conn, request, key, lang, keep);
    }
    co_return co_await conn->write(render(a, head, keep)) && keep;
}

awaitable<bool> RelayServer::unlock(std::shared_ptr<Conn> conn, FrontRequest &request, std::string &pending)
{
    const std::size_t length = request.contentLength();
    std::vector<char> buffer(512);
    while (pending.size() < length) {
        const std::size_t n = co_await conn->stream.readSome(asio::buffer(buffer));
        pending.append(buffer.data(), n);
    }
    const std::string body = pending.substr(0, length);
    pending.erase(0, length);
    const auto who = viewer(*conn, request);
    const std::string address = who.to_string();
    Answer a;
    a.type = "application/json";
    if (const int wait = _attempts.retryAfter(address); wait > 0) {
        _metrics.accessCodeThrottled();
        a.status = 429;
        a.body = "{\"error\":\"wait\"}";
        a.extra.emplace_back("Retry-After", std::to_string(wait));
        co_return co_await conn->write(render(a, false, true));
    }
    const std::string token = formValue(body, "device");
    const std::string code = formValue(body, "code");
    const bool viewerPrivate = isPrivateAddress(who);
    for (const auto &[key, link] : _links) {
        const bool near = link->peer() == who || (viewerPrivate && isPrivateAddress(link->peer()));
        if (near && !token.empty() && link->token() == token && code == link->shareCode()) {
            a.body = nlohmann::json{{"url", "/g/" + link->publicCode()}}.dump();
            co_return co_await conn->write(render(a, false, true));
        }
    }
    _attempts.failed(address);
    _metrics.wrongAccessCode();
    a.status = 403;
    a.body = "{\"error\":\"wrong\"}";
    co_return co_await conn->write(render(a, false, true));
}

struct RelayServer::RequestTally
{
    int status = 0;
    std::uint64_t bytes = 0;
    bool complete = false;
    const char *body = nullptr; // how the answer came: "frames", "attached" or "raw"
    std::optional<RelayMetrics::Refusal> refused;
    std::shared_ptr<TunnelLink> link;
};

void RelayServer::refusedRequest(const Conn &conn, const FrontRequest &request, RelayMetrics::Refusal reason,
                                 int status)
{
    _metrics.refused(reason);
    LogLine("request")
        .add("peer", viewer(conn, request).to_string())
        .add("method", request.isHead() ? "HEAD" : "GET")
        .add("route", request.route().relayed.path.empty() ? "page" : "file")
        .add("status", status)
        .add("outcome", "refused")
        .add("reason", RelayMetrics::name(reason))
        .write();
}

awaitable<bool> RelayServer::relayCounted(std::shared_ptr<Conn> conn, FrontRequest &request, const std::string &code,
                                          const std::string &lang, bool keepAsked)
{
    RequestTally tally;
    const auto started = Clock::now();
    ++_downloads;
    const bool keep = co_await relay(conn, request, code, lang, keepAsked, tally);
    --_downloads;
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    LogLine line("request");
    line.add("tunnel", tally.link ? tally.link->id() : 0)
        .add("peer", viewer(*conn, request).to_string())
        .add("method", request.isHead() ? "HEAD" : "GET")
        .add("route", request.route().relayed.path.empty() ? "page" : "file")
        .add("status", tally.status);
    if (tally.refused) {
        _metrics.refused(*tally.refused);
        line.add("outcome", "refused").add("reason", RelayMetrics::name(*tally.refused));
    } else {
        _metrics.relayed(tally.complete, tally.bytes);
        if (tally.link) {
            ++tally.link->tally.requests;
            tally.link->tally.bytes += tally.bytes;
        }
        line.add("outcome", tally.complete ? "complete" : "cut").add("bytes", tally.bytes);
        if (tally.body)
            line.add("body", tally.body);
    }
    line.addMs("ms", ms).write();
    co_return keep;
}

awaitable<bool> RelayServer::relay(std::shared_ptr<Conn> conn, FrontRequest &request, const std::string &code,
                                   const std::string &lang, bool keepAsked, RequestTally &tally)
{
    const auto route = request.route();
    const bool head = request.isHead();
    std::shared_ptr<TunnelLink> link = _links.at(code);
    tally.link = link;
    Answer refusal;
    if (!link->summary().serving) {
        tally.refused = RelayMetrics::Refusal::Offline;
        tally.status = 503;
        refusal.status = 503;
        refusal.extra.emplace_back("Retry-After", "5");
        refusal.body = RelayPages::notice(lang, RelayPages::Notice::Offline);
        co_return co_await conn->write(render(refusal, head, keepAsked)) && keepAsked;
    }
    const auto stream = link->open(route.relayed);
    if (!stream) {
        tally.refused = RelayMetrics::Refusal::Busy;
        tally.status = 429;
        refusal.status = 429;
        refusal.extra.emplace_back("Retry-After", "5");
        refusal.body = RelayPages::notice(lang, RelayPages::Notice::Busy);
        co_return co_await conn->write(render(refusal, head, keepAsked)) && keepAsked;
    }
    conn->waiting = stream;
    conn->deadline.expires_after(answerTimeout);
    while (!stream->head && !stream->broken && !conn->closed && link->alive())
        co_await stream->signal.wait();
    if (conn->closed) {
        link->abandon(stream);
        co_return false;
    }
    // The share's LAN server answered on the body connection itself: its head comes first there.
    const bool raw = stream->head && stream->head->raw;
    if (raw && (head || !co_await readRawHead(*stream))) {
        if (conn->closed) {
            link->abandon(stream);
            co_return false;
        }
        stream->head.reset();
    }
    if (!stream->head) {
        link->abandon(stream);
        if (stream->body)
            stream->body->close();
        refusal.status = link->alive() ? 502 : 503;
        tally.status = refusal.status;
        refusal.body = RelayPages::notice(lang, RelayPages::Notice::Offline);
        co_return co_await conn->write(render(refusal, head, keepAsked)) && keepAsked;
    }

    const ventra::ResponseHead &answer = *stream->head;
    tally.status = answer.status;
    tally.body = raw ? "raw" : answer.attached ? "attached" : "frames";
    std::optional<std::uint64_t> length;
    std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " + reason(answer.status) + "\r\n";
    for (const auto &[name, value] : answer.headers) {
        if (name == "content-length")
            length = std::stoull(value);
        text += canonicalName(name) + ": " + value + "\r\n";
    }
    const bool hasBody = !head && answer.status != 204 && answer.status != 304;
    // The client's Connection: close and a draining node close after the answer, and say so.
    const bool keep = keepAsked && (length.has_value() || !hasBody);
    text += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    conn->deadline.expires_after(stallTimeout);
    if (!co_await conn->write(text)) {
        link->abandon(stream);
        co_return false;
    }
    if (answer.attached) {
        // A raw answer without a body (204, 304) ends here; any other needs its length.
        const bool done = (hasBody ? length.has_value() : raw)
            && co_await forwardAttached(*conn, *link, stream, hasBody ? *length : 0, tally);
        conn->waiting.reset();
        if (!done) {
            conn->close();
            co_return false;
        }
        tally.complete = true;
        co_return keep;
    }
    std::uint64_t sent = 0;
    std::vector<std::string> batch;
    std::vector<asio::const_buffer> buffers;
    for (;;) {
        if (!stream->pieces.empty()) {
            batch.clear();
            buffers.clear();
            std::size_t bytes = 0;
            while (!stream->pieces.empty()) {
                bytes += stream->pieces.front().size();
                batch.push_back(std::move(stream->pieces.front()));
                stream->pieces.pop_front();
            }
            for (const auto &b : batch)
                buffers.push_back(asio::buffer(b));
            conn->deadline.expires_after(stallTimeout);
            try {
                co_await conn->stream.writeAll(buffers);
            } catch (const boost::system::system_error &) {
                conn->close();
            }
            if (conn->closed) {
                link->abandon(stream);
                co_return false;
            }
            sent += bytes;
            tally.bytes = sent;
            link->consumed(stream, bytes);
            for (auto &piece : batch)
                link->recycle(std::move(piece));
            continue;
        }
        if (stream->ended)
            break;
        if (stream->broken || !link->alive() || conn->closed) {
            // The receiver sees a short body, never wrong bytes.
            link->abandon(stream);
            conn->close();
            co_return false;
        }
        conn->deadline.expires_after(stallTimeout);
        co_await stream->signal.wait();
    }
    conn->waiting.reset();
    if (length && hasBody && sent != *length) {
        conn->close();
        co_return false;
    }
    tally.complete = true;
    co_return keep;
}

// A large body straight from its own connection to the receiver: no frames, no credit, nothing
// held here but a pipe's worth (TCP's own flow control reaches the share).
awaitable<bool> RelayServer::forwardAttached(Conn &conn, TunnelLink &link, const std::shared_ptr<RelayStream> &stream,
                                             std::uint64_t length, RequestTally &tally)
{
    if (!stream->body || stream->early.size() > length) {
        link.abandon(stream);
        co_return false;
    }
    std::uint64_t moved = 0;
    if (!stream->early.empty()) {
        try {
            co_await conn.stream.writeAll(asio::buffer(stream->early));
            moved = stream->early.size();
            tally.bytes = moved;
        } catch (const boost::system::system_error &) {
            conn.close();
        }
    }
    const std::uint64_t early = moved;
    if (moved == stream->early.size() && moved < length)
        moved += co_await ventra::pumpBytes(*stream->body, conn.stream, length - early, [&](std::uint64_t n) {
            tally.bytes = early + n;
            conn.deadline.expires_after(stallTimeout);
        });
    stream->body->close();
    if (moved != length) {
        // The receiver sees a short body, never wrong bytes.
        link.abandon(stream);
        co_return false;
    }
    link.finished(stream);
    co_return true;
}

awaitable<bool> RelayServer::readRawHead(RelayStream &stream)
{
    std::string bytes;
    for (;;) {
        const RawHead parsed = RawHead::parse(bytes);
        if (parsed.status == RawHead::Status::Done) {
            stream.head = parsed.head;
            stream.early = bytes.substr(parsed.consumed);
            // Nothing may follow the body: a LAN answer never sends more than it announced.
            co_return stream.early.size() <= parsed.length;
        }
        if (parsed.status == RawHead::Status::Bad || !stream.body)
            co_return false;
        // Never beyond the limit: the receiver's deadline bounds the wait, this the memory.
        const std::size_t at = bytes.size();
        bytes.resize(RawHead::limit);
        try {
            bytes.resize(at + co_await stream.body->readSome(asio::buffer(bytes.data() + at, bytes.size() - at)));
        } catch (const boost::system::system_error &) {
            co_return false;
        }
    }
}

std::string RelayServer::newAttachToken(const std::shared_ptr<RelayStream> &stream)
{
    if (_attachTokens.size() >= 1024) {
        for (auto it = _attachTokens.begin(); it != _attachTokens.end();)
            it = it->second.expired() ? _attachTokens.erase(it) : std::next(it);
    }
    std::string token(ventra::attachTokenSize, '\0');
    if (RAND_bytes(reinterpret_cast<unsigned char *>(token.data()), int(token.size())) != 1)
        return {}; // the body then comes in frames
    _attachTokens[token] = stream;
    return token;
}

std::shared_ptr<RelayStream> RelayServer::takeAttached(const std::string &token)
{
    const auto found = _attachTokens.find(token);
    if (found == _attachTokens.end())
        return nullptr;
    auto stream = found->second.lock();
    _attachTokens.erase(found);
    return stream;
}

std::string RelayServer::nodesJson(const std::string &host) const
{
    if (!_nodes.empty())
        return _nodes;
    return nlohmann::json{{"nodes", nlohmann::json::array({{{"host", host}, {"region", ""}}})}}.dump();
}
