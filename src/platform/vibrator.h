#pragma once

#include <chrono>
#include <memory>

// The device's vibration motor. Calls never wait and never fail: a device without one ignores them.
class Vibrator
{
public:
    virtual ~Vibrator() = default;
    // `amplitude` from 1 to 255 (the strongest).
    virtual void vibrate(std::chrono::milliseconds duration, int amplitude) = 0;
};

// Desktops have no motor: this form does nothing.
std::unique_ptr<Vibrator> createSystemVibrator();
