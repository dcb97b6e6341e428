#pragma once

#include "protocol/byte_stream.h"
#include "protocol/tunnel_frame.h"
#include "protocol/tunnel_messages.h"
#include "relay_server/link_registry.h"
#include "relay_server/relay_stream.h"
#include "relay_server/wake_signal.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

class RelayMetrics;

// What every tunnel link of a node is told at its start.
struct LinkSettings
{
    boost::asio::any_io_executor executor;
    std::string relayKey; // public codes are derived under it
    std::string nodePrefix; // "" outside a cluster
    std::vector<std::string> otherNodes; // the cluster's other tunnel addresses, for the welcome
    int heartbeatSeconds = 10;
    int maxStreams = 32; // concurrent downloads per share
    RelayMetrics *metrics = nullptr;
};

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

    // The first frame must be here by firstFrameBy. The link reaches the node only through the
    // registry; settings must outlive it.
    TunnelLink(LinkRegistry &registry, const LinkSettings &settings, ventra::ByteStream stream,
               boost::asio::ip::address peer, std::uint64_t id, std::chrono::steady_clock::time_point firstFrameBy);

    // Reads the first frame: a hello (true once registered) or a body connection's attach.
    boost::asio::awaitable<bool> greet();
    // Then serves the share until its link ends; a body connection or a refused hello ends here.
    boost::asio::awaitable<void> serve(bool registered);
    void close(bool clean);
    // Closes a connection that has not said its hello yet, to make room for a newer one.
    void shed();

    // For the front: a new stream, or null when the share has as many as it may.
    std::shared_ptr<RelayStream> open(const ventra::RelayedRequest &request);
    // The receiver took bytes; the share may send as many more.
    void consumed(const std::shared_ptr<RelayStream> &stream, std::size_t bytes);
    void abandon(const std::shared_ptr<RelayStream> &stream);
    // The body went whole over its own connection; the library needs no word of it.
    void finished(const std::shared_ptr<RelayStream> &stream);
    // A body piece the receiver has taken; its memory serves the next one.
    void recycle(std::string &&piece);
    // A frame of a sender's request body (Data or End) for the share.
    void carry(std::string frame) { send(std::move(frame)); }
    // An empty string whose memory a written body frame left: a large upload then costs no
    // allocation (nor the page faults of fresh memory) per frame.
    std::string spareFrame();

    const std::string &publicCode() const { return _publicCode; }
    // The share's name on every node of the cluster: the public code without a node prefix.
    std::string key() const;
    const std::string &token() const { return _token; }
    const std::string &shareCode() const { return _shareCode; }
    const ventra::ShareSummary &summary() const { return _summary; }
    const boost::asio::ip::address &peer() const { return _peer; }
    bool alive() const { return !_dead; }
    std::size_t streams() const { return _streams.size(); }

    // Protocol version of the library; 0 before its hello.
    int version() const { return _version; }
    std::uint64_t id() const { return _id; }
    std::chrono::steady_clock::time_point started() const { return _started; }
    // Draining: tells a library that can move (version 2) to register at another node while its
    // running downloads finish here. False when this library cannot move.
    bool drainTo(const std::string &to);
    // Told to move and not yet registered elsewhere.
    bool moving() const { return _drainTold && !_moved; }
    // How the link ended, for its log line, when it is not the plain stopped or lost.
    void setEndReason(const char *reason) { _endReason = reason; }
    const char *endReason() const { return _endReason; }

    struct Tally
    {
        std::uint64_t requests = 0;
        std::uint64_t bytes = 0;
    };
    Tally tally; // relayed requests and body bytes, for the log line

private:
    boost::asio::awaitable<bool> handshake();
    // A connection that carries one large body: handed to its download when the token fits.
    boost::asio::awaitable<bool> attach(const ventra::Frame &frame, bool extra);
    boost::asio::awaitable<void> writer();
    boost::asio::awaitable<void> watch();
    bool handle(ventra::Frame frame);
    void send(std::string frame);
    // One log line per tunnel, when it ends (or is refused).
    void logEnd(bool clean) const;

    LinkRegistry &_registry;
    const LinkSettings &_settings;
    ventra::ByteStream _stream;
    boost::asio::ip::address _peer;
    ventra::FrameReader _reader{helloLimit};
    std::deque<std::string> _queue;
    std::vector<std::string> _spareFrames;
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
    bool _attach = false; // the library takes tokens for body connections
    bool _raw = false; // and may answer on them with the LAN server's whole response
    enum class BodyConnection { No, Refused, Taken };
    BodyConnection _body = BodyConnection::No;
    int _version = 0;
    std::uint64_t _id = 0;
    std::chrono::steady_clock::time_point _started;
    bool _drainTold = false;
    bool _moved = false;
    bool _registered = false;
    std::chrono::steady_clock::time_point _firstFrameBy;
    const char *_endReason = nullptr;
    std::string _error; // the I/O error that ended the connection, when one did
};
