/*
 * A Vibrator for desktops, which ignores the duration and the amplitude and returns at once.
 */
#include "platform/vibrator.h"

namespace {

class SilentVibrator : public Vibrator
{
public:
    void vibrate(std::chrono::milliseconds, int) override { }
};

} // namespace

std::unique_ptr<Vibrator> createSystemVibrator() { return std::make_unique<SilentVibrator>(); }
