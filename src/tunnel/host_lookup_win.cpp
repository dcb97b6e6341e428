#ifndef _WIN32_WINNT
#define _WIN32_WINNT 0x0602 // GetAddrInfoExCancel and the overlapped form: Windows 8
#endif
#include "tunnel/host_lookup.h"

#include <winsock2.h>
#include <ws2tcpip.h>
// after winsock2.h, which it would otherwise pull in the old winsock.h for
#include <windows.h>

#include <cstring>
#include <memory>

// Windows 8 functions that not every SDK's headers declare (MinGW's do not).
#if defined(__MINGW32__)
extern "C" {
WINSOCK_API_LINKAGE INT WSAAPI GetAddrInfoExCancel(LPHANDLE lpHandle);
WINSOCK_API_LINKAGE INT WSAAPI GetAddrInfoExOverlappedResult(LPOVERLAPPED lpOverlapped);
}
#endif

namespace ventra {

// Windows runs the lookup itself and signals an event; an abandoned one is cancelled, and the
// request is freed only once Windows has let go of it.
struct HostLookup::Request
{
    std::wstring host;
    std::wstring port;
    OVERLAPPED overlapped{};
    ADDRINFOEXW *result = nullptr;
    HANDLE cancel = nullptr;
};

namespace {

std::wstring wide(const std::string &text)
{
    if (text.empty())
        return {};
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), nullptr, 0);
    std::wstring out(std::size_t(n > 0 ? n : 0), L'\0');
    if (n > 0)
        MultiByteToWideChar(CP_UTF8, 0, text.data(), int(text.size()), out.data(), n);
    return out;
}

void release(HostLookup::Request *request)
{
    if (request->result)
        FreeAddrInfoExW(request->result);
    if (request->overlapped.hEvent)
        CloseHandle(request->overlapped.hEvent);
    delete request;
}

} // namespace

HostLookup::HostLookup(const std::string &host, const std::string &port)
{
    auto request = std::make_unique<Request>();
    request->host = wide(host);
    request->port = wide(port);
    request->overlapped.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!request->overlapped.hEvent) {
        release(request.release());
        return;
    }
    ADDRINFOEXW hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    timeval timeout{30, 0};
    const INT rc = GetAddrInfoExW(request->host.c_str(), request->port.c_str(), NS_ALL, nullptr, &hints,
                                  &request->result, &timeout, &request->overlapped, nullptr, &request->cancel);
    if (rc == WSA_IO_PENDING)
        _state = State::Pending;
    else
        _state = rc == NO_ERROR ? State::Done : State::Failed;
    _request = request.release();
}

HostLookup::~HostLookup()
{
    if (!_request)
        return;
    if (_state == State::Pending) {
        // A cancelled lookup completes at once; one that does not is left to Windows, which
        // signals into the request and calls nothing of ours.
        GetAddrInfoExCancel(&_request->cancel);
        if (WaitForSingleObject(_request->overlapped.hEvent, 200) != WAIT_OBJECT_0)
            return;
    }
    release(_request);
}

HostLookup::State HostLookup::poll()
{
    if (_state != State::Pending)
        return _state;
    if (WaitForSingleObject(_request->overlapped.hEvent, 0) != WAIT_OBJECT_0)
        return _state;
    _state = GetAddrInfoExOverlappedResult(&_request->overlapped) == NO_ERROR ? State::Done : State::Failed;
    return _state;
}

std::vector<boost::asio::ip::tcp::endpoint> HostLookup::endpoints() const
{
    std::vector<boost::asio::ip::tcp::endpoint> out;
    if (_state != State::Done || !_request)
        return out;
    // The cast, because MinGW's header misnames the type of ai_next.
    for (const ADDRINFOEXW *a = _request->result; a; a = reinterpret_cast<const ADDRINFOEXW *>(a->ai_next)) {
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
