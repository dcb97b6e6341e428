/*
 * Parses the cluster JSON into an ordered list of nodes. Entries are checked one by one, and
 * parsing stops at the first bad one with a one-line reason that names the node by its 1-based
 * position. The accepted list then serves lookups by prefix, the host-and-region JSON body, and
 * the tunnel addresses of the other nodes. Each tunnel address joins the host, stripped of any
 * port, with the node's tunnel port.
 */
#include "relay_server/cluster_config.h"

#include "protocol/tunnel_messages.h"
#include "relay_server/public_code.h"

#include <nlohmann/json.hpp>

namespace {

// Cuts a port off the host. "[::1]:8080" gives "[::1]" and "n1.example:443" gives "n1.example"; a
// host without ':' comes back whole. A '[' with no ']' gives an empty string, because npos + 1
// wraps to 0.
std::string hostName(const std::string &host)
{
    if (!host.empty() && host.front() == '[')
        return host.substr(0, host.find(']') + 1);
    return host.substr(0, host.find(':'));
}

// Empty text passes. Anything longer than limit bytes, or holding a byte below 0x20 or DEL, fails.
bool printable(const std::string &text, std::size_t limit)
{
    if (text.size() > limit)
        return false;
    for (const char c : text) {
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    return true;
}

} // namespace

std::string ClusterNode::tunnelAddress() const { return hostName(host) + ":" + std::to_string(tunnelPort); }

std::optional<ClusterConfig> ClusterConfig::parse(std::string_view text, std::string &error)
{
    // With exceptions off, malformed text yields a discarded value instead of throwing.
    const auto doc = nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        error = "not a JSON object";
        return std::nullopt;
    }
    const auto nodes = doc.find("nodes");
    if (nodes == doc.end() || !nodes->is_array() || nodes->empty() || nodes->size() > maxNodes) {
        error = "\"nodes\" must be a list of 1 to " + std::to_string(maxNodes) + " nodes";
        return std::nullopt;
    }
    ClusterConfig config;
    for (const auto &entry : *nodes) {
        // The size counts only nodes accepted so far, so the third entry is named "node 3".
        const std::string where = "node " + std::to_string(config._nodes.size() + 1);
        if (!entry.is_object()) {
            error = where + " is not an object";
            return std::nullopt;
        }
        ClusterNode node;
        // A missing or null key succeeds only when the key is optional, and it leaves out
        // untouched (empty for a fresh node). A present non-string value always fails.
        auto text = [&](const char *key, std::string &out, bool required) {
            const auto found = entry.find(key);
            if (found == entry.end() || found->is_null())
                return !required;
            if (!found->is_string())
                return false;
            out = found->get<std::string>();
            return true;
        };
        if (!text("prefix", node.prefix, true) || !isNodePrefix(node.prefix)) {
            error = where + ": \"prefix\" must be 1 to 4 characters of a-z without l and o, or 2-9";
            return std::nullopt;
        }
        // The lookup scans only the nodes already pushed, so any repeated prefix is rejected at
        // its second appearance.
        if (config.find(node.prefix)) {
            error = where + ": the prefix \"" + node.prefix + "\" is taken";
            return std::nullopt;
        }
        // This is read before the host because the host check builds the tunnel address from this
        // port; when the key is absent, the default port stays. The 1 to 65535 range makes the
        // narrowing cast lossless.
        if (const auto port = entry.find("tunnel_port"); port != entry.end()) {
            if (!port->is_number_integer() || port->get<std::int64_t>() < 1 || port->get<std::int64_t>() > 65535) {
                error = where + ": \"tunnel_port\" must be a port number";
                return std::nullopt;
            }
            node.tunnelPort = static_cast<std::uint16_t>(port->get<std::int64_t>());
        }
        // The host must make a tunnel address, and with its own port a valid one as well.
        if (!text("host", node.host, true) || !ventra::isTunnelAddress(node.tunnelAddress())
            || (node.host.find(':') != std::string::npos && node.host.front() != '['
                && !ventra::isTunnelAddress(node.host))) {
            error = where + ": \"host\" must be a host name, optionally with \":\" and a port";
            return std::nullopt;
        }
        // Region and front are optional; an absent one stays empty and passes.
        if (!text("region", node.region, false) || !printable(node.region, 64)) {
            error = where + ": \"region\" must be a short text";
            return std::nullopt;
        }
        if (!text("front", node.front, false) || !printable(node.front, 256)) {
            error = where + ": \"front\" must be an address";
            return std::nullopt;
        }
        // A node is stored only after every check has passed.
        config._nodes.push_back(std::move(node));
    }
    return config;
}

// This is a linear scan, returning the first match or nullptr. The pointer stays valid only while
// _nodes is not changed.
const ClusterNode *ClusterConfig::find(std::string_view prefix) const
{
    for (const ClusterNode &node : _nodes) {
        if (node.prefix == prefix)
            return &node;
    }
    return nullptr;
}

// Only host and region are exposed; prefix, front and tunnel port stay private. One node gives
// {"nodes":[{"host":"n1","region":"eu"}]}.
std::string ClusterConfig::nodesJson() const
{
    nlohmann::json list = nlohmann::json::array();
    for (const ClusterNode &node : _nodes)
        list.push_back({{"host", node.host}, {"region", node.region}});
    return nlohmann::json{{"nodes", list}}.dump();
}

// A prefix that matches no node yields the addresses of every node.
std::vector<std::string> ClusterConfig::tunnelAddressesBut(std::string_view prefix) const
{
    std::vector<std::string> out;
    for (const ClusterNode &node : _nodes) {
        if (node.prefix != prefix)
            out.push_back(node.tunnelAddress());
    }
    return out;
}
