#pragma once

#include <boost/asio/ip/tcp.hpp>

#include <string>
#include <vector>

namespace ventra {

// A name lookup that never holds up the library: it runs on the system resolver's own threads
// (glibc's getaddrinfo_a, Windows' GetAddrInfoExW), is polled from the tunnel thread, and is
// abandoned, not awaited, when destroyed. None of our code runs for it after that, so a stop
// or an unload never waits for a DNS server that does not answer.
class HostLookup
{
public:
    enum class State { Pending, Done, Failed };

    HostLookup(const std::string &host, const std::string &port);
    ~HostLookup();
    HostLookup(const HostLookup &) = delete;
    HostLookup &operator=(const HostLookup &) = delete;

    State poll();
    // The addresses found, in the resolver's order; empty until Done.
    std::vector<boost::asio::ip::tcp::endpoint> endpoints() const;

    struct Request;

private:
    Request *_request = nullptr;
    State _state = State::Failed;
};

} // namespace ventra
