/*
 * Keeps one token bucket per client address. Each wrong code spends one token, tokens return at
 * perSecond up to burst, and retryAfter turns a shortfall into whole seconds.
 */
#include "relay_server/attempt_limiter.h"

#include <algorithm>
#include <cmath>

AttemptLimiter::Bucket &AttemptLimiter::refill(const std::string &address, Clock::time_point now)
{
    // The sweep runs only when a new address would pass maxAddresses. If it finds no full bucket,
    // the map grows past the limit anyway.
    if (_buckets.size() >= maxAddresses && !_buckets.count(address)) {
        // Full buckets carry no state; dropping them forgets nothing.
        for (auto it = _buckets.begin(); it != _buckets.end();) {
            const double age = std::chrono::duration<double>(now - it->second.at).count();
            it = it->second.tokens + age * perSecond >= burst ? _buckets.erase(it) : std::next(it);
        }
    }
    auto [it, fresh] = _buckets.try_emplace(address, Bucket{burst, now});
    Bucket &b = it->second;
    if (!fresh) {
        const double age = std::chrono::duration<double>(now - b.at).count();
        // Negative ages add nothing. Example: a bucket at 0 tokens holds 0.5 tokens after 3
        // seconds.
        b.tokens = std::min(burst, b.tokens + std::max(0.0, age) * perSecond);
        b.at = now;
    }
    return b;
}

// An unseen address gets 0 without a bucket being made. Example: 0.5 tokens gives ceil(0.5 × 6) =
// 3 seconds.
int AttemptLimiter::retryAfter(const std::string &address, Clock::time_point now)
{
    const auto found = _buckets.find(address);
    if (found == _buckets.end())
        return 0;
    const Bucket &b = refill(address, now);
    if (b.tokens >= 1)
        return 0;
    return static_cast<int>(std::ceil((1 - b.tokens) / perSecond));
}

void AttemptLimiter::failed(const std::string &address, Clock::time_point now)
{
    Bucket &b = refill(address, now);
    // A new address starts full, so ten quick failures empty its bucket, after which retryAfter
    // reports 6 seconds.
    b.tokens = std::max(0.0, b.tokens - 1);
}
