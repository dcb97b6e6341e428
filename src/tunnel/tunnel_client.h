#pragma once

#include "protocol/tunnel_messages.h"
#include "tunnel/body_path.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

namespace boost::asio {
class io_context;
}

namespace ventra {

// What the share's link to its relay is doing, for the application to say why there is no
// public link. Reasons: "resolve" (the name has no address), "refused", "no-answer",
// "certificate" (TLS answered but the handshake failed: mostly a certificate that is not trusted), "version-old",
// "version-new" (of the relay against this library), "draining", "full", "protocol" (the
// answer is not the relay protocol), "turned-away" (any other GoAway).
struct LinkStatus
{
    bool registered = false;
    int version = 0; // the relay's protocol version once registered
    std::string reason; // why the last attempt ended without registering; "" once registered
    std::string address; // "host:port" of the last attempt
    int failures = 0; // attempts that ended without registering
    int faults = 0; // steps that failed on a fault of the library and were dropped; the share went on
};

// The connection of one share to its relay, run on a thread of its own: connects, registers,
// answers relayed requests through the share's LAN server (on the loopback interface, or handed
// to the application with their connection to the relay), and reconnects with backoff until
// destroyed. The destructor ends everything it started.
class RelayConnection;

class TunnelClient
{
public:
    struct Options
    {
        std::string tunnel; // "host:port"
        std::string shareCode;
        std::string secret; // shareSecretSize bytes; "" to take the code's stored one
        ShareSummary summary;
        std::uint16_t lanPort = 0; // 0: no LAN server to pass requests to
        ItemSizes sizes;
    };

    explicit TunnelClient(Options options);
    ~TunnelClient();
    TunnelClient(const TunnelClient &) = delete;
    TunnelClient &operator=(const TunnelClient &) = delete;

    // "" until the relay has given one; kept across reconnects.
    std::string publicCode() const;
    LinkStatus linkStatus() const;
    void update(ShareSummary summary, std::uint16_t lanPort, ItemSizes sizes);

private:
    std::shared_ptr<std::atomic<int>> _faults;
    std::unique_ptr<boost::asio::io_context> _io;
    std::shared_ptr<RelayConnection> _connection;
    std::thread _thread;
};

// The port of a "host:port" LAN address, 0 when there is none.
std::uint16_t lanPortOf(const std::string &lan);

} // namespace ventra
