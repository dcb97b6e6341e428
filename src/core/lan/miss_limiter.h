#pragma once

#include <QHash>
#include <QHostAddress>
#include <QMutex>

// Slows down guessing of the share code: each client address (an IPv6 client by its /64) has a
// bucket of misses that refills slowly. Shared by the worker threads of one server.
class MissLimiter
{
public:
    MissLimiter(int burst, int refillMs, int capacity = 4096);

    // Counts a miss from peer at nowMs (a steady clock). Returns 0 when the miss may be answered,
    // else the whole seconds until the next one may.
    int miss(const QHostAddress &peer, qint64 nowMs);

    static QByteArray keyFor(const QHostAddress &peer);

private:
    struct Bucket
    {
        double tokens;
        qint64 at; // when tokens was last brought up to date
    };

    const int _burst;
    const int _refillMs;
    const int _capacity;
    QMutex _lock;
    QHash<QByteArray, Bucket> _buckets;
};
