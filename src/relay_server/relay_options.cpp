/*
 * Turns the relay's command-line words into a RelayOptions value or a one-line error, and holds
 * the help text describing the same flags. parseRelayOptions walks the argument list once. It
 * accepts --help or -h anywhere and rejects any flag not in its list of valued flags. It checks
 * each value by range or shape before storing it, and the first bad word stops parsing. After the
 * loop it checks which flags must come together or apart, and it picks port 443 when a certificate
 * is given without --listen.
 */
#include "relay_server/relay_options.h"

#include <charconv>

namespace {

// Succeeds only when the whole text is a base-10 integer within [low, high]. from_chars refuses a
// leading space or '+', and the ptr == end test refuses trailing text, so "80" passes while " 80"
// and "80x" fail. Callers read out only after success.
bool parseNumber(const std::string &text, long low, long high, long &out)
{
    const char *end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, out);
    return ec == std::errc() && ptr == end && out >= low && out <= high;
}

} // namespace

// The defaults this text states match RelayOptions' initializers and the checks in
// parseRelayOptions, so a change to either needs the same change here.
const char *relayUsage()
{
    return "usage: ferrybox-relay [options]\n"
           "Relays public links to shares that connect to it. Runs in the foreground; SIGTERM stops it.\n"
           "  --listen ADDR:PORT     web front (default 0.0.0.0:8080, or :443 with a certificate)\n"
           "  --tunnel-port N        port the sharing applications connect to (default 7000)\n"
           "  --tls-cert FILE        certificate chain (PEM); TLS on the front and the tunnel port\n"
           "  --tls-key FILE         its private key (PEM)\n"
           "  --nodes FILE           node list served at /nodes (default: this relay alone)\n"
           "  --cluster FILE         the cluster file: /nodes, the other nodes to move shares to\n"
           "  --node PREFIX          this node's entry in the cluster file; its prefix goes\n"
           "                         before the public codes it hands out\n"
           "  --secret-file FILE     key of the public codes, created when missing; keeps links\n"
           "                         across restarts (default: a new key each start)\n"
           "  --heartbeat SECONDS    tunnel heartbeat (default 10; a silent tunnel ends after 3)\n"
           "  --max-connections N    open front connections (default 4096)\n"
           "  --max-per-address N    open front connections per client address, IPv6 by /64\n"
           "                         (default 256; a --trusted-proxy has none)\n"
           "  --max-tunnels N        connected shares (default 2048)\n"
           "  --max-downloads N      concurrent relayed requests per share (default 32)\n"
           "  --metrics ADDR:PORT    Prometheus metrics at /metrics on this address (default: none)\n"
           "  --trusted-proxy IP     a front proxy whose X-Real-IP header names the viewer;\n"
           "                         may be given more than once\n"
           "  --drain-seconds N      on SIGTERM, how long running downloads may finish while\n"
           "                         shares move to other nodes (default 60; a second signal\n"
           "                         stops at once)\n"
           "  --help                 this text\n";
}

RelayOptionsResult parseRelayOptions(const std::vector<std::string> &args)
{
    RelayOptions o;
    // Records whether --listen set the port, so the certificate default of 443 applied after the
    // loop never overrides a port given explicitly.
    bool portGiven = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string &flag = args[i];
        // Help only sets a flag and parsing continues, so a later bad word still yields an error
        // and the caller decides what help means.
        if (flag == "--help" || flag == "-h") {
            o.help = true;
            continue;
        }
        // Each flag here takes exactly one following word as its value; anything else is rejected
        // as unknown before any value is looked at.
        static const char *const valued[] = {
            "--listen",    "--tunnel-port",     "--tls-cert",      "--tls-key",        "--nodes",   "--secret-file",
            "--heartbeat", "--max-connections", "--max-tunnels",   "--max-downloads",  "--cluster", "--node",
            "--metrics",   "--trusted-proxy",   "--drain-seconds", "--max-per-address"};
        bool known = false;
        for (const char *v : valued)
            known = known || flag == v;
        if (!known)
            return {std::nullopt, "unknown option " + flag + " (see --help)"};
        // A valued flag given as the last word has nothing to consume, so parsing fails here
        // instead of reading past the end.
        if (i + 1 >= args.size())
            return {std::nullopt, flag + " needs a value"};
        // The pre-increment consumes the value word so the loop's ++i lands on the next flag; a
        // value beginning with "--" is still taken as the value.
        const std::string &value = args[++i];
        long n = 0;
        if (flag == "--listen") {
            // Splitting at the last colon lets IPv6 forms work: "[::1]:9000" gives host "[::1]"
            // and port 9000, and the brackets are then stripped to "::1". ":8080" leaves an empty
            // host, which becomes 0.0.0.0.
            const std::size_t colon = value.rfind(':');
            if (colon == std::string::npos || !parseNumber(value.substr(colon + 1), 1, 65535, n))
                return {std::nullopt, "--listen wants ADDR:PORT, got '" + value + "'"};
            std::string host = value.substr(0, colon);
            // Only brackets that enclose at least one character are stripped.
            if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            o.listenHost = host.empty() ? "0.0.0.0" : host;
            o.listenPort = static_cast<std::uint16_t>(n);
            portGiven = true;
        } else if (flag == "--metrics") {
            const std::size_t colon = value.rfind(':');
            // Unlike --listen, port 0 is accepted here, and an empty host becomes the loopback
            // address instead of all interfaces.
            if (colon == std::string::npos || !parseNumber(value.substr(colon + 1), 0, 65535, n))
                return {std::nullopt, "--metrics wants ADDR:PORT, got '" + value + "'"};
            std::string host = value.substr(0, colon);
            if (host.size() > 2 && host.front() == '[' && host.back() == ']')
                host = host.substr(1, host.size() - 2);
            o.metricsHost = host.empty() ? "127.0.0.1" : host;
            o.metricsPort = static_cast<std::uint16_t>(n);
        } else if (flag == "--trusted-proxy") {
            // Only a character check on hex digits, dots and colons; RelaySetup::load later parses
            // the text as an address and stops start-up if that fails. Repeating the flag appends,
            // so several proxies can be listed.
            if (value.empty() || value.find_first_not_of("0123456789abcdefABCDEF.:") != std::string::npos)
                return {std::nullopt, "--trusted-proxy wants an IP address, got '" + value + "'"};
            o.trustedProxies.push_back(value);
        } else if (flag == "--drain-seconds") {
            if (!parseNumber(value, 0, 3600, n))
                return {std::nullopt, "--drain-seconds wants 0 to 3600 seconds, got '" + value + "'"};
            o.drainSeconds = static_cast<int>(n);
        } else if (flag == "--node") {
            // The prefix must be 1 to 4 characters; RelaySetup::load checks that the cluster file
            // has an entry for it.
            if (value.empty() || value.size() > 4)
                return {std::nullopt, "--node wants the node's prefix in the cluster file, got '" + value + "'"};
            o.nodePrefix = value;
        } else if (flag == "--tunnel-port") {
            if (!parseNumber(value, 1, 65535, n))
                return {std::nullopt, "--tunnel-port wants a port number, got '" + value + "'"};
            o.tunnelPort = static_cast<std::uint16_t>(n);
        } else if (flag == "--heartbeat") {
            if (!parseNumber(value, 1, 300, n))
                return {std::nullopt, "--heartbeat wants 1 to 300 seconds, got '" + value + "'"};
            o.heartbeatSeconds = static_cast<int>(n);
        } else if (flag == "--max-connections" || flag == "--max-tunnels" || flag == "--max-downloads"
                   || flag == "--max-per-address") {
            // The four limits share the range 1 to 1,000,000, and the conditional expression picks
            // which field receives the value. --max-downloads falls through to maxStreamsPerShare.
            if (!parseNumber(value, 1, 1'000'000, n))
                return {std::nullopt, flag + " wants a positive number, got '" + value + "'"};
            (flag == "--max-connections"       ? o.maxConnections
                 : flag == "--max-tunnels"     ? o.maxTunnels
                 : flag == "--max-per-address" ? o.maxConnectionsPerAddress
                                               : o.maxStreamsPerShare) = static_cast<int>(n);
        } else if (value.empty()) {
            // Only the file-path flags reach this branch, because every other valued flag matched
            // an earlier one, so an empty path is refused for all of them at once.
            return {std::nullopt, flag + " needs a file name"};
        } else if (flag == "--tls-cert") {
            o.tlsCert = value;
        } else if (flag == "--tls-key") {
            o.tlsKey = value;
        } else if (flag == "--nodes") {
            o.nodesFile = value;
        } else if (flag == "--cluster") {
            o.clusterFile = value;
        } else {
            // The one flag left after the branches above is --secret-file.
            o.secretFile = value;
        }
    }
    // These cross-checks run after the loop, so flag order does not matter. A repeated flag has
    // kept its last value, except --trusted-proxy, which accumulates.
    if (!o.clusterFile.empty() && !o.nodesFile.empty())
        return {std::nullopt, "--cluster serves the node list itself; leave out --nodes"};
    // Both or neither: a cluster file without --node fails, and so does --node without a cluster
    // file.
    if (o.clusterFile.empty() != o.nodePrefix.empty())
        return {std::nullopt, "--cluster and --node go together"};
    if (o.tlsCert.empty() != o.tlsKey.empty())
        return {std::nullopt, "--tls-cert and --tls-key go together"};
    // With a certificate and no --listen, only the port changes to 443; the host keeps its
    // default.
    if (!portGiven && !o.tlsCert.empty())
        o.listenPort = 443;
    return {o, {}};
}
