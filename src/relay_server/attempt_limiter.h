#pragma once

#include <chrono>
#include <string>
#include <unordered_map>

// Wrong access codes per client address: a small burst, then one try every few seconds, so
// walking the codes of a share takes longer than the share lives.
class AttemptLimiter
{
public:
    using Clock = std::chrono::steady_clock;
    static constexpr double burst = 10;
    static constexpr double perSecond = 1.0 / 6;
    static constexpr std::size_t maxAddresses = 100000;

    // Seconds to wait before a try counts again; 0 when the address may try now.
    int retryAfter(const std::string &address, Clock::time_point now = Clock::now());
    // Records a wrong code.
    void failed(const std::string &address, Clock::time_point now = Clock::now());

private:
    struct Bucket
    {
        double tokens = burst;
        Clock::time_point at;
    };
    Bucket &refill(const std::string &address, Clock::time_point now);
    std::unordered_map<std::string, Bucket> _buckets;
};
