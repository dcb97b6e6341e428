#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One cluster file describes every relay node: the front's router, the node list the
// application fetches and each node's own place are all generated from it, so they cannot
// disagree.
//
//   {"nodes": [{"prefix": "b", "host": "n1.relay.example", "region": "eu",
//               "front": "https://10.0.0.11:443", "tunnel_port": 7000}, ...]}
struct ClusterNode
{
    std::string prefix; // before the public codes of the shares registered here
    std::string host; // as the application reaches it: name, optionally ":" and the ping port
    std::string region;
    std::string front; // where the front's proxy reaches the node's web front
    std::uint16_t tunnelPort = 7000;

    // Where a share's tunnel connects: the host without its port, and the tunnel port.
    std::string tunnelAddress() const;
};

class ClusterConfig
{
public:
    static constexpr std::size_t maxNodes = 64;

    // The configuration, or nothing with a one-line reason in error.
    static std::optional<ClusterConfig> parse(std::string_view text, std::string &error);

    const std::vector<ClusterNode> &nodes() const { return _nodes; }
    const ClusterNode *find(std::string_view prefix) const;
    // The body of /nodes: {"nodes":[{"host","region"},...]} in file order.
    std::string nodesJson() const;
    // Tunnel addresses of every node but the one with this prefix.
    std::vector<std::string> tunnelAddressesBut(std::string_view prefix) const;

private:
    std::vector<ClusterNode> _nodes;
};
