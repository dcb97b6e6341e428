#pragma once

#include "relay_server/heap_trim.h"

// What the node carries at the moment, for the gauges, the drain's wait and the heap trim.
class RelayLoad
{
public:
    void frontOpened()
    {
        ++_front;
        _trim.rose(open());
    }
    void frontClosed()
    {
        --_front;
        _trim.fell(open());
    }
    // A tunnel connection before its first frame.
    void handshakeBegan()
    {
        ++_handshakes;
        _trim.rose(open());
    }
    void handshakeEnded()
    {
        --_handshakes;
        _trim.fell(open());
    }
    void downloadBegan() { ++_downloads; }
    void downloadEnded() { --_downloads; }

    int frontConnections() const { return _front; }
    int downloads() const { return _downloads; }

private:
    // Front connections and tunnel connections before their first frame.
    int open() const { return _front + _handshakes; }

    HeapTrim _trim;
    int _front = 0;
    int _handshakes = 0;
    int _downloads = 0;
};
