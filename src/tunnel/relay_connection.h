#pragma once

// The share's connection to its relay and its reconnects: resolves and dials the current node,
// says hello, keeps the link alive, follows a draining relay to the next node, backs off when
// every node fails, and records why there is no link (LinkStatus). Requests on a registered link
// go to the RequestDispatcher.

#include "tunnel/relay_link.h"
#include "tunnel/relay_route.h"
#include "tunnel/request_dispatcher.h"
#include "tunnel/tunnel_client.h"

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ventra {

class RelayConnection : public std::enable_shared_from_this<RelayConnection>
{
public:
    // faults: programming errors the tunnel thread survived, reported in the link status.
    RelayConnection(boost::asio::io_context &io, TunnelClient::Options options,
                    std::shared_ptr<std::atomic<int>> faults);

    // Connects and reconnects until stopped.
    boost::asio::awaitable<void> run();
    // Says goodbye to the relays it is on; flushed is set once that went out, or at once.
    void stop(std::promise<void> *flushed);
    void update(ShareSummary summary, std::uint16_t lanPort, ItemSizes sizes);

    // Thread-safe.
    std::string publicCode() const;
    LinkStatus linkStatus() const;

private:
    ShareSummary currentSummary() const;
    void shareChanged();
    // One connection from the first byte to its end, and what it says about the link.
    boost::asio::awaitable<bool> connectOnce();
    // True when it got as far as registering.
    boost::asio::awaitable<bool> attempt();
    boost::asio::awaitable<std::shared_ptr<RelayLink>>
    dial(const std::vector<boost::asio::ip::tcp::endpoint> &endpoints, bool secure, bool &refused);
    boost::asio::awaitable<bool> serve(std::shared_ptr<RelayLink> link);
    // A link its relay is draining: the running downloads go on here while the share registers
    // on another node; the relay closes it after the last one.
    boost::asio::awaitable<void> finish(std::shared_ptr<RelayLink> link, std::vector<char> buffer);
    // Reads frames until the link dies (or starts leaving, with untilLeaving).
    boost::asio::awaitable<void> readFrames(const std::shared_ptr<RelayLink> &link, std::vector<char> &buffer,
                                            bool &registered, bool untilLeaving);
    bool handle(const std::shared_ptr<RelayLink> &link, Frame frame, bool &registered);
    bool handleGreeting(const std::shared_ptr<RelayLink> &link, const Frame &frame, bool &registered);
    void registeredWith(const std::shared_ptr<RelayLink> &link, const Welcome &welcome);

    boost::asio::io_context &_io;
    TunnelClient::Options _options;
    std::shared_ptr<std::atomic<int>> _faults;
    RequestDispatcher _requests;
    boost::asio::steady_timer _retry;
    RelayRoute _route;
    std::string _host;
    std::string _port;
    int _helloVersion = protocolVersion;
    bool _moveNow = false; // the next connection goes out at once
    std::vector<std::shared_ptr<RelayLink>> _leaving; // links of a draining relay, finishing downloads
    bool _tlsSeen = false;
    bool _stopping = false;
    std::shared_ptr<RelayLink> _link;
    std::string _why; // the reason of the attempt running now
    mutable std::mutex _codeLock;
    std::string _publicCode;
    LinkStatus _status;
};

} // namespace ventra
