#include "relay_server/heap_trim.h"

#include <boost/asio/ip/tcp.hpp>

#include <algorithm>
#include <cstdlib> // defines __GLIBC__ where glibc is the C library
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

void HeapTrim::reserveSocketStates(boost::asio::io_context &io, int sockets)
{
    std::vector<boost::asio::ip::tcp::socket> held;
    held.reserve(std::size_t(sockets));
    for (int i = 0; i < sockets; ++i) {
        boost::system::error_code ec;
        boost::asio::ip::tcp::socket s(io);
        s.open(boost::asio::ip::tcp::v4(), ec);
        if (ec)
            break; // out of descriptors: as many as there may be
        held.push_back(std::move(s));
    }
}

void HeapTrim::rose(int open)
{
    _peak = std::max(_peak, open);
    _armed = _armed || _peak >= crowd;
}

void HeapTrim::fell(int open)
{
    // A trim walks the whole heap: once per quartering of the crowd, until it is gone.
    if (!_armed || open > _peak / 4)
        return;
    _peak = open;
    _armed = open > crowd / 8;
#if defined(__GLIBC__)
    malloc_trim(0);
#endif
}
