#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The command line of ferrybox-relay.
struct RelayOptions
{
    std::string listenHost = "0.0.0.0";
    std::uint16_t listenPort = 8080; // 443 with a certificate, unless given
    std::uint16_t tunnelPort = 7000;
    std::string tlsCert;
    std::string tlsKey;
    std::string nodesFile;
    std::string clusterFile;
    std::string nodePrefix; // this node's entry in the cluster file
    std::string secretFile;
    std::string metricsHost; // empty: no metrics endpoint
    std::uint16_t metricsPort = 0;
    std::vector<std::string> trustedProxies; // fronts whose X-Real-IP names the viewer
    int drainSeconds = 60;
    int heartbeatSeconds = 10;
    int maxConnections = 4096;
    int maxConnectionsPerAddress = 256; // IPv6 by /64; a trusted front has no limit of its own
    int maxTunnels = 2048;
    int maxHandshakes = 64;
    int maxHandshakesPerAddress = 8;
    int maxStreamsPerShare = 32;
    bool help = false;
};

struct RelayOptionsResult
{
    std::optional<RelayOptions> options;
    std::string error; // one line, when options is absent
};

RelayOptionsResult parseRelayOptions(const std::vector<std::string> &args);
const char *relayUsage();
