#pragma once

#include "relay_server/front_request.h"
#include "relay_server/relay_pages.h"
#include "relay_server/relayed_body.h"

#include <utility> // before Boost 1.74's awaitable.hpp, which uses std::exchange without it

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <memory>
#include <string>

class FrontConnection;
class RelayLoad;
class TunnelLink;

// One receiver's request relayed to its share, from the Open to the last byte of the answer,
// then its metrics and its log line.
class ForwardedRequest
{
public:
    // From the Open to the answer's head.
    static constexpr auto answerTimeout = std::chrono::seconds(30);
    // Between two pieces of the body on their way to the receiver.
    static constexpr auto stallTimeout = std::chrono::seconds(120);

    // keep: the receiver asked to keep the connection (and the node is not draining).
    ForwardedRequest(std::shared_ptr<FrontConnection> conn, const FrontRequest &request,
                     std::shared_ptr<TunnelLink> link, std::string lang, bool keep, boost::asio::ip::address viewer,
                     std::string &pending);
    // True when the connection stays open for the next request.
    boost::asio::awaitable<bool> run(RelayMetrics &metrics, RelayLoad &load);

private:
    boost::asio::awaitable<bool> relay();
    // The share cannot take it now: an answer of the relay's own, counted as refused.
    boost::asio::awaitable<bool> refuse(int status, RelayPages::Notice notice, RelayMetrics::Refusal reason);
    void log(RelayMetrics &metrics, double ms);
    // The receiver asked to keep the connection, and no unread body stands in the way.
    bool keep() const;

    std::shared_ptr<FrontConnection> _conn;
    const FrontRequest &_request;
    std::shared_ptr<TunnelLink> _link;
    std::string _lang;
    bool _keepAsked;
    boost::asio::ip::address _viewer;
    std::string &_pending; // what the sender sent after the head: the start of an upload's body
    std::shared_ptr<RelayStream> _stream; // once opened
    RequestTally _tally;
};
