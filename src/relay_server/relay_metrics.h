#pragma once

#include <array>
#include <cstdint>
#include <string>

// The relay's counters, rendered in the Prometheus text format. They count events, never name
// them: no share, code or file appears in a metric. One thread, so no locks.
class RelayMetrics
{
public:
    enum class Refusal {
        UnknownShare, // 404: no such share here
        Offline, // 503: the share is reconnecting or has no server to answer
        Busy, // 429: the share's concurrent downloads are used up
        BadRequest, // a request the front does not take (4xx/5xx of the parser)
        Connections, // the front's connection limit
        TunnelsFull, // a hello while the node holds as many shares as it may
        Handshakes, // a tunnel connection past the handshake limit
        Version, // a hello of a protocol version this relay does not speak; an upload to an older library
        Draining, // a hello while the node drains
        Address, // a connection past its client address's share (front or tunnel port)
        Shed, // a connection that had proven nothing yet, closed to make room for a newcomer
        Count
    };
    static const char *name(Refusal reason);
    // Why a front connection ended by an error rather than by a close of either side.
    enum class FrontError {
        Tls, // the TLS handshake or a record failed
        Network, // the connection broke while a request was under way
        Internal, // anything else thrown while serving it: a fault of the relay itself
        Count
    };
    static const char *name(FrontError reason);

    struct Gauges
    {
        std::int64_t tunnels = 0;
        std::int64_t downloads = 0;
        std::int64_t frontConnections = 0;
        bool draining = false;
    };

    void refused(Refusal reason) { ++_refused[static_cast<std::size_t>(reason)]; }
    void tunnelRegistered() { ++_registered; }
    // One relayed request has ended: complete when its whole answer reached the receiver.
    void relayed(bool complete, std::uint64_t bytes);
    void wrongAccessCode() { ++_wrongCodes; }
    void accessCodeThrottled() { ++_throttled; }
    void frontSessionFailed(FrontError reason) { ++_frontErrors[static_cast<std::size_t>(reason)]; }

    std::string render(const Gauges &gauges) const;

private:
    std::array<std::uint64_t, static_cast<std::size_t>(Refusal::Count)> _refused{};
    std::uint64_t _registered = 0;
    std::uint64_t _complete = 0;
    std::uint64_t _cut = 0;
    std::uint64_t _bytes = 0;
    std::uint64_t _wrongCodes = 0;
    std::uint64_t _throttled = 0;
    std::array<std::uint64_t, static_cast<std::size_t>(FrontError::Count)> _frontErrors{};
};
