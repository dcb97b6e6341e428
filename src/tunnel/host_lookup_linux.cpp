#include "tunnel/host_lookup.h"

#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <memory>

namespace ventra {

// The request lives on the heap: glibc writes into it from its own thread until the lookup
// ends, so one abandoned mid-lookup is left to it (a few hundred bytes) rather than freed.
struct HostLookup::Request
{
    std::string host;
    std::string port;
    addrinfo hints{};
    gaicb block{};
};

namespace {

void release(HostLookup::Request *request)
{
    if (request->block.ar_result)
        freeaddrinfo(request->block.ar_result);
    delete request;
}

} // namespace

HostLookup::HostLookup(const std::string &host, const std::string &port)
{
    auto request = std::make_unique<Request>();
    request->host = host;
    request->port = port;
    request->hints.ai_family = AF_UNSPEC;
    request->hints.ai_socktype = SOCK_STREAM;
    request->hints.ai_flags = AI_NUMERICSERV;
    request->block.ar_name = request->host.c_str();
    request->block.ar_service = request->port.c_str();
    request->block.ar_request = &request->hints;
    gaicb *list[] = {&request->block};
    if (getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr) != 0)
        return;
    _request = request.release();
    _state = State::Pending;
}

HostLookup::~HostLookup()
{
    // gai_cancel takes the resolver's lock, so EAI_ALLDONE means glibc is finished with it.
    if (_request && gai_cancel(&_request->block) != EAI_NOTCANCELED)
        release(_request);
}

HostLookup::State HostLookup::poll()
{
    if (_state != State::Pending)
        return _state;
    if (gai_error(&_request->block) == EAI_INPROGRESS || gai_cancel(&_request->block) == EAI_NOTCANCELED)
        return _state;
    _state = gai_error(&_request->block) == 0 ? State::Done : State::Failed;
    return _state;
}

std::vector<boost::asio::ip::tcp::endpoint> HostLookup::endpoints() const
{
    std::vector<boost::asio::ip::tcp::endpoint> out;
    if (_state != State::Done)
        return out;
    for (const addrinfo *a = _request->block.ar_result; a; a = a->ai_next) {
        if ((a->ai_family != AF_INET && a->ai_family != AF_INET6) || !a->ai_addr)
            continue;
        boost::asio::ip::tcp::endpoint endpoint;
        if (a->ai_addrlen > endpoint.capacity())
            continue;
        std::memcpy(endpoint.data(), a->ai_addr, a->ai_addrlen);
        endpoint.resize(a->ai_addrlen);
        out.push_back(endpoint);
    }
    return out;
}

} // namespace ventra
