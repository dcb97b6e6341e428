/*
 * Turns parsed options into a RelaySetup by reading everything start-up needs: the code key,
 * cluster file, node list, certificate and key. It also parses the trusted proxy strings into
 * addresses and throws RelayStartError with a message on the first failure. At run time, viewer()
 * takes the client address from X-Real-IP only when the direct peer is a trusted proxy.
 * nodesJson() serves the configured node list or a one-entry default, and peerTunnels() lists the
 * other cluster nodes' tunnel addresses.
 */
#include "relay_server/relay_setup.h"

#include "relay_server/network_scope.h"

#include <nlohmann/json.hpp>
#include <openssl/rand.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

std::string readFile(const std::string &path, const char *what)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    // An empty file also lands here, because inserting a buffer that yields no characters sets
    // failbit on the string stream.
    if (!in || !(text << in.rdbuf()))
        throw RelayStartError(66, std::string("cannot read ") + what + " " + path);
    return text.str();
}

// Two lowercase digits per byte, high half first: the byte 0xA7 gives "a7".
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
    // With no path, the 32 fresh random bytes are the key itself, as raw bytes. With a path, a
    // missing file is created holding those bytes as 64 hex characters plus a newline, and it is
    // then read back like an existing file. The key in use is therefore the file's trimmed text.
    // kept is true only when the file already existed.
    unsigned char fresh[32];
    RAND_bytes(fresh, sizeof fresh);
    kept = false;
    if (path.empty())
        return std::string(reinterpret_cast<const char *>(fresh), sizeof fresh);
    std::error_code ec;
    // If the existence check itself errors, it reports false, so the file is treated as missing
    // and creation is attempted.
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
    // Any text of at least 32 characters is accepted once trailing newlines, carriage returns and
    // spaces are trimmed.
    if (key.size() < 32)
        throw RelayStartError(78, "the secret file " + path + " holds fewer than 32 characters");
    return key;
}

} // namespace

RelaySetup RelaySetup::load(RelayOptions options)
{
    RelaySetup setup;
    setup.options = std::move(options);
    const RelayOptions &o = setup.options;
    setup.key = loadKey(o.secretFile, setup.keptKey);
    if (!o.clusterFile.empty()) {
        std::string error;
        // When clustered, the node list comes from the cluster file; option parsing already
        // refuses --nodes together with --cluster, so only one source sets nodes.
        setup.cluster = ClusterConfig::parse(readFile(o.clusterFile, "the cluster file"), error);
        if (!setup.cluster)
            throw RelayStartError(78, "the cluster file " + o.clusterFile + ": " + error);
        if (!setup.cluster->find(o.nodePrefix))
            throw RelayStartError(78, "the cluster file " + o.clusterFile + " has no node \"" + o.nodePrefix + "\"");
        setup.nodes = setup.cluster->nodesJson();
    }
    // Parsing here stops start-up on text that passed the option parser's character check but is
    // not an address.
    for (const std::string &proxy : o.trustedProxies) {
        error_code ec;
        const auto address = asio::ip::make_address(proxy, ec);
        if (ec)
            throw RelayStartError(64, "--trusted-proxy: not an IP address: " + proxy);
        setup.trustedProxies.push_back(plainAddress(address));
    }
    if (!o.nodesFile.empty()) {
        setup.nodes = readFile(o.nodesFile, "the node list");
        const auto parsed = nlohmann::json::parse(setup.nodes, nullptr, false);
        // Only the outer shape is checked, an object with a "nodes" array; the file's text is then
        // served exactly as read.
        if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("nodes") || !parsed["nodes"].is_array())
            throw RelayStartError(78, "the node list " + o.nodesFile + " is not {\"nodes\": [...]}");
    }
    if (!o.tlsCert.empty()) {
        setup.tls = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_server);
        // Turns off SSLv2, SSLv3, TLS 1.0 and TLS 1.1, leaving TLS 1.2 and newer.
        setup.tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2
                               | asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1
                               | asio::ssl::context::no_tlsv1_1);
        error_code ec;
        setup.tls->use_certificate_chain_file(o.tlsCert, ec);
        if (ec)
            throw RelayStartError(66, "cannot read the certificate " + o.tlsCert + ": " + ec.message());
        setup.tls->use_private_key_file(o.tlsKey, asio::ssl::context::pem, ec);
        if (ec)
            throw RelayStartError(66, "cannot read the key " + o.tlsKey + ": " + ec.message());
    }
    return setup;
}

bool RelaySetup::trustedProxy(const asio::ip::address &peer) const
{
    return std::find(trustedProxies.begin(), trustedProxies.end(), peer) != trustedProxies.end();
}

// A direct client's header is ignored. From a trusted proxy, an empty or unparsable realIp falls
// back to the proxy's own address.
asio::ip::address RelaySetup::viewer(const asio::ip::address &peer, const std::string &realIp) const
{
    if (!trustedProxy(peer))
        return peer;
    error_code ec;
    const auto said = asio::ip::make_address(realIp, ec);
    return ec ? peer : plainAddress(said);
}

std::string RelaySetup::nodesJson(const std::string &host) const
{
    if (!nodes.empty())
        return nodes;
    // Without a configured list, a single entry names the caller's host with an empty region, e.g.
    // host h gives {"nodes":[{"host":"h","region":""}]}.
    return nlohmann::json{{"nodes", nlohmann::json::array({{{"host", host}, {"region", ""}}})}}.dump();
}

std::vector<std::string> RelaySetup::peerTunnels() const
{
    return cluster ? cluster->tunnelAddressesBut(options.nodePrefix) : std::vector<std::string>();
}

// Returns 16 fresh random bytes as 32 lowercase hex characters.
std::string randomToken()
{
    unsigned char bytes[16];
    RAND_bytes(bytes, sizeof bytes);
    return hex(bytes, sizeof bytes);
}
