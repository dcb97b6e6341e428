#pragma once

#include "relay_server/attempt_limiter.h"
#include "relay_server/relay_metrics.h"

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <memory>
#include <string>

class FrontConnection;
class FrontRequest;
class RelayDrain;
class RelayLoad;
class TunnelLink;
class ShareRegistry;
struct RelaySetup;

// What the web front answers to one request whose head was read: the pages, the device list
// and its access codes, the node list, and the relayed requests handed to a ForwardedRequest.
class FrontRoutes
{
public:
    FrontRoutes(const RelaySetup &setup, ShareRegistry &registry, const RelayDrain &drain, RelayMetrics &metrics,
                RelayLoad &load);
    // False when the connection closes after the answer. pending holds what the receiver sent
    // after the head (a form's body comes from there).
    boost::asio::awaitable<bool> answer(std::shared_ptr<FrontConnection> conn, FrontRequest &request,
                                        std::string &pending);

private:
    // POST /unlock: the device's token and its access code in, the share's link out.
    boost::asio::awaitable<bool> unlock(std::shared_ptr<FrontConnection> conn, FrontRequest &request,
                                        std::string &pending);
    boost::asio::awaitable<bool> forward(std::shared_ptr<FrontConnection> conn, const FrontRequest &request,
                                         std::shared_ptr<TunnelLink> link, std::string lang, bool keep,
                                         std::string &pending);
    std::string deviceList(const std::string &lang, const boost::asio::ip::address &who) const;
    void refused(const FrontConnection &conn, const FrontRequest &request, RelayMetrics::Refusal reason, int status);
    boost::asio::ip::address viewer(const FrontConnection &conn, const FrontRequest &request) const;

    const RelaySetup &_setup;
    ShareRegistry &_registry;
    const RelayDrain &_drain;
    RelayMetrics &_metrics;
    RelayLoad &_load;
    AttemptLimiter _attempts;
};
