#pragma once

#include <boost/asio/io_context.hpp>

// Gives the heap back to the system once a crowd of connections has gone. Thousands of small
// per-connection allocations leave the allocator's heap in pieces, and without this the process
// keeps the peak's memory for good.
class HeapTrim
{
public:
    static constexpr int crowd = 512; // below this, what a peak leaves behind is small

    // Asio keeps the state it allocates per registered socket for reuse, never freeing it. Left
    // to be allocated among a crowd's connections, those states pin every page they sit on;
    // allocated together up front (as many as the limits allow), they pin a few pages only.
    static void reserveSocketStates(boost::asio::io_context &io, int sockets);

    void rose(int open);
    // The number of open connections after one ended.
    void fell(int open);

private:
    int _peak = 0;
    bool _armed = false; // a crowd came and has not all gone yet
};
