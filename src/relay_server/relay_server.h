#pragma once

#include "attempt_limiter.h"
#include "cluster_config.h"
#include "connection_quota.h"
#include "heap_trim.h"
#include "relay_metrics.h"
#include "relay_options.h"

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <array>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace ventra {
class ByteStream;
}
class TunnelLink;
class FrontRequest;
class MetricsEndpoint;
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
    // From the tunnel connection's first moment to its first frame, TLS handshake included.
    static constexpr auto handshakeTimeout = std::chrono::seconds(5);
    // From a request's first byte (a connection's start for its first request) to its end.
    static constexpr auto headTimeout = std::chrono::seconds(10);
    static constexpr auto idleTimeout = std::chrono::seconds(30);
    static constexpr auto answerTimeout = std::chrono::seconds(30);
    static constexpr auto stallTimeout = std::chrono::seconds(120);
    static constexpr auto offlineGrace = std::chrono::seconds(30);
    // After a restart (the key kept from a previous run), its shares are still on their way back.
    static constexpr auto startGrace = std::chrono::seconds(30);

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
    // Large bodies come on connections of their own: the token in the Open finds their download.
    std::string newAttachToken(const std::shared_ptr<RelayStream> &stream);
    std::shared_ptr<RelayStream> takeAttached(const std::string &token);
    bool registerLink(const std::shared_ptr<TunnelLink> &link);
    void unregisterLink(TunnelLink *link, bool clean);
    // The share registered on another node: new requests go there, no "reconnecting" here.
    void linkMoved(TunnelLink *link);
    // One log line per tunnel, when it ends (or is refused).
    void linkEnded(const TunnelLink &link, bool clean);
    // The first frame of a tunnel connection was read: it leaves the handshake quotas.
    void handshakeDone(ConnectionQuota::Ticket ticket);
    // A tunnel connection not yet past its first frame may be shed for a newcomer; this closes it.
    void setHandshakeShed(ConnectionQuota::Ticket ticket, std::function<void()> shed);
    // Registered shares per client address: their body connections have a budget of their own.
    void peerRegistered(const boost::asio::ip::address &peer, int change);
    std::uint64_t nextTunnelId() { return ++_tunnelIds; }

    // The prefix of the public codes this node hands out ("" outside a cluster).
    const std::string &nodePrefix() const { return _options.nodePrefix; }
    // Tunnel addresses of the cluster's other nodes, for libraries that lose this one.
    std::vector<std::string> peerTunnels() const;
    RelayMetrics &metrics() { return _metrics; }
    std::uint16_t metricsPort() const;

    // SIGTERM: no new tunnels, shares told to move to other nodes, running downloads finish for
    // at most --drain-seconds; then everything closes and finished runs.
    void drain(std::function<void()> finished);
    bool draining() const { return _draining; }
    // The node a moving share should go to next ("" outside a cluster): the others in turn.
    std::string drainTarget();

    struct Conn; // one connection on the web front

private:
    boost::asio::awaitable<void> acceptFront();
    boost::asio::awaitable<void> acceptTunnels();
    boost::asio::awaitable<void> frontSession(std::shared_ptr<Conn> conn);
    // Appends what the connection sends next to pending; throws when it ends.
    boost::asio::awaitable<void> readMore(Conn &conn, std::string &pending);
    boost::asio::awaitable<void> tunnelSession(boost::asio::ip::tcp::socket socket, ConnectionQuota *quota);
    // The quota a new tunnel connection counts against, or null when it is refused.
    ConnectionQuota *admitTunnel(const boost::asio::ip::address &peer);
    bool trustedProxy(const boost::asio::ip::address &peer) const;
    // The share behind a code may still come back: lost a moment ago, or this node just started.
    bool mayReturn(const std::string &key) const;
    boost::asio::awaitable<bool> answer(std::shared_ptr<Conn> conn, FrontRequest &request, std::string &pending);
    struct RequestTally; // what one relayed request did, for the metrics and its log line
    boost::asio::awaitable<bool> relay(std::shared_ptr<Conn> conn, FrontRequest &request, const std::string &code,
                                       const std::string &lang, bool keep, RequestTally &tally);
    // A raw answer's head from its body connection, as strictly as a Response frame's.
    boost::asio::awaitable<bool> readRawHead(RelayStream &stream);
    boost::asio::awaitable<bool> forwardAttached(Conn &conn, TunnelLink &link,
                                                 const std::shared_ptr<RelayStream> &stream, std::uint64_t length,
                                                 RequestTally &tally);
    boost::asio::awaitable<bool> relayCounted(std::shared_ptr<Conn> conn, FrontRequest &request,
                                              const std::string &code, const std::string &lang, bool keep);
    void refusedRequest(const Conn &conn, const FrontRequest &request, RelayMetrics::Refusal reason, int status);
    boost::asio::awaitable<bool> unlock(std::shared_ptr<Conn> conn, FrontRequest &request, std::string &pending);
    std::string nodesJson(const std::string &host) const;
    // The receiver's address: the peer, or what a trusted front proxy says it is.
    boost::asio::ip::address viewer(const Conn &conn, const FrontRequest &request) const;
    boost::asio::awaitable<void> drainWatch();
    RelayMetrics::Gauges gauges() const;
    // Front connections and tunnel connections before their first frame.
    int openConnections() const { return _connections + _handshakes.size() + _bodyHandshakes.size(); }

    boost::asio::io_context &_io;
    RelayOptions _options;
    std::string _key;
    std::string _nodes;
    std::unique_ptr<boost::asio::ssl::context> _tls;
    boost::asio::ip::tcp::acceptor _front;
    boost::asio::ip::tcp::acceptor _tunnel;
    std::unordered_map<std::string, std::shared_ptr<TunnelLink>> _links;
    std::unordered_map<std::string, std::chrono::steady_clock::time_point> _offline;
    std::unordered_map<std::string, std::weak_ptr<RelayStream>> _attachTokens;
    AttemptLimiter _attempts;
    int _connections = 0;
    ConnectionQuota _frontQuota;
    ConnectionQuota _handshakes; // tunnel connections before their first frame
    ConnectionQuota _bodyHandshakes; // the same, from addresses whose shares are registered
    std::unordered_map<std::string, int> _registeredPeers;
    std::unordered_map<ConnectionQuota::Ticket, ConnectionQuota *> _handshakeQuota;
    HeapTrim _heapTrim;
    std::array<char, 16 * 1024> _readScratch;
    std::chrono::steady_clock::time_point _startedAt = std::chrono::steady_clock::now();
    bool _keptKey = false; // the key of a previous run: its shares may come back
    std::unordered_set<std::string> _returned; // shares back since the start, while in its grace
    std::optional<ClusterConfig> _cluster;
    std::vector<boost::asio::ip::address> _trustedProxies;
    RelayMetrics _metrics;
    std::unique_ptr<MetricsEndpoint> _metricsEndpoint;
    std::uint64_t _tunnelIds = 0;
    int _downloads = 0;
    bool _draining = false;
    std::size_t _drainTurn = 0;
    std::chrono::steady_clock::time_point _drainDeadline;
    std::function<void()> _drainFinished;
};
