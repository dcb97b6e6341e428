/*
 * Limits misses per peer with a token bucket for each address key. Each new key starts with burst
 * tokens and regains one every refillMs; each miss spends one. When none is left, miss returns the
 * whole seconds to wait. At most capacity buckets are kept, the least recently touched being
 * dropped first, all under one mutex.
 */
#include "lan/miss_limiter.h"

#include <algorithm>
#include <cmath>

// Each value is clamped to at least 1, so a zero refillMs never divides and a zero capacity still
// keeps one bucket.
MissLimiter::MissLimiter(int burst, int refillMs, int capacity)
    : _burst(std::max(1, burst))
    , _refillMs(std::max(1, refillMs))
    , _capacity(std::max(1, capacity))
{ }

QByteArray MissLimiter::keyFor(const QHostAddress &peer)
{
    bool mapped = false;
    // The flag is set for plain IPv4 peers and for IPv4-mapped IPv6 peers, so both get the same
    // 4-byte key.
    const quint32 v4 = peer.toIPv4Address(&mapped);
    if (mapped)
        return QByteArray(reinterpret_cast<const char *>(&v4), sizeof v4);
    // One IPv6 client usually has a whole /64 to pick addresses from.
    const Q_IPV6ADDR v6 = peer.toIPv6Address();
    // Only the first 8 bytes, the /64 prefix, are kept, behind a '6' byte, so such a key is 9
    // bytes and never equals a 4-byte IPv4 key.
    return QByteArray(reinterpret_cast<const char *>(v6.c), 8).prepend('6');
}

int MissLimiter::miss(const QHostAddress &peer, qint64 nowMs)
{
    const QByteArray key = keyFor(peer);
    QMutexLocker lock(&_lock);
    auto it = _buckets.find(key);
    if (it == _buckets.end()) {
        if (_buckets.size() >= _capacity) {
            // Forget the address quiet for longest; a full bucket is the same as none.
            auto oldest = std::min_element(_buckets.begin(), _buckets.end(),
                                           [](const Bucket &a, const Bucket &b) { return a.at < b.at; });
            _buckets.erase(oldest);
        }
        it = _buckets.insert(key, Bucket{double(_burst), nowMs});
    }
    Bucket &b = *it;
    b.tokens = std::min<double>(_burst, b.tokens + double(nowMs - b.at) / _refillMs);
    b.at = nowMs;
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return 0;
    }
    // With 0.25 tokens left and refillMs 2000, the wait is 1500 ms, which rounds up to 2 seconds.
    const double waitMs = (1 - b.tokens) * _refillMs;
    return std::max(1, static_cast<int>(std::ceil(waitMs / 1000)));
}
