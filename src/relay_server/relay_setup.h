#pragma once

#include "relay_server/cluster_config.h"
#include "relay_server/relay_options.h"

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ssl/context.hpp>

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// A failure to start, with the exit code a service manager should see.
struct RelayStartError : std::runtime_error
{
    RelayStartError(int code, const std::string &what)
        : std::runtime_error(what)
        , exitCode(code)
    { }
    int exitCode;
};

// What a node reads once at its start (its key, cluster, node list, certificate) and never
// changes after; every part of the node reads it.
struct RelaySetup
{
    // Reads every file the options name; throws RelayStartError.
    static RelaySetup load(RelayOptions options);

    // The receiver's address: the peer, or what a trusted front proxy says it is (its X-Real-IP).
    bool trustedProxy(const boost::asio::ip::address &peer) const;
    boost::asio::ip::address viewer(const boost::asio::ip::address &peer, const std::string &realIp) const;
    // The node list the application chooses from; this node alone when none was given.
    std::string nodesJson(const std::string &host) const;
    // Tunnel addresses of the cluster's other nodes, for libraries that lose this one.
    std::vector<std::string> peerTunnels() const;

    RelayOptions options;
    std::string key;
    bool keptKey = false; // the key of a previous run: its shares may come back
    std::string nodes;
    std::optional<ClusterConfig> cluster;
    std::vector<boost::asio::ip::address> trustedProxies;
    std::shared_ptr<boost::asio::ssl::context> tls; // null: plain HTTP and tunnels
};

// 128 random bits in hex, for tokens a page hands out.
std::string randomToken();
