#pragma once

#include "byte_stream.h"
#include "relay_stream.h"
#include "tunnel_frame.h"
#include "tunnel_messages.h"
#include "wake_signal.h"

#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>

class RelayServer;

// The connection of one share on the relay's tunnel port, from its hello to its end.
class TunnelLink : public std::enable_shared_from_this<TunnelLink>
{
public:
    static constexpr std::size_t helloLimit = 4096;
    // Per download: the most body bytes the relay ever holds for it, enough to keep a LAN busy
    // while credit makes its way back. Credit goes back in batches of a quarter window.
    static constexpr std::uint32_t window = 1024 * 1024;
    static constexpr std::uint32_t creditBatch = window / 4;
    static constexpr std::uint32_t frameLimit = ventra::maxDataPayload;

    TunnelLink(RelayServer &server, ventra::ByteStream stream, boost::asio::ip::address peer);

    boost::asio::awaitable<void> run();
    void close(bool clean);

    // For the front: a new stream, or null when the share has as many as it may.
    std::shared_ptr<RelayStream> open(const ventra::RelayedRequest &request);
    // The receiver took bytes; the share may send as many more.
    void consumed(const std::shared_ptr<RelayStream> &stream, std::size_t bytes);
    void abandon(const std::shared_ptr<RelayStream> &stream);
    // A body piece the receiver has taken; its memory serves the next one.
    void recycle(std::string &&piece);

    const std::string &publicCode() const { return _publicCode; }
    const std::string &token() const { return _token; }
    const std::string &shareCode() const { return _shareCode; }
    const ventra::ShareSummary &summary() const { return _summary; }
    const boost::asio::ip::address &peer() const { return _peer; }
    bool alive() const { return !_dead; }
    std::size_t streams() const { return _streams.size(); }

private:
    boost::asio::awaitable<bool> handshake();
    boost::asio::awaitable<void> writer();
    boost::asio::awaitable<void> watch();
    bool handle(ventra::Frame frame);
    void send(std::string frame);

    RelayServer &_server;
    ventra::ByteStream _stream;
    boost::asio::ip::address _peer;
    ventra::FrameReader _reader{helloLimit};
    std::deque<std::string> _queue;
    WakeSignal _writerSignal;
    std::map<std::uint32_t, std::shared_ptr<RelayStream>> _streams;
    std::uint32_t _nextStream = 1;
    std::chrono::steady_clock::time_point _lastHeard;
    std::string _publicCode;
    std::string _token;
    std::string _shareCode;
    ventra::ShareSummary _summary;
    bool _dead = false;
    bool _cleanEnd = false;
};
