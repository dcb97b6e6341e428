#include "platform/clock.h"

#include <algorithm>
#include <ctime>

namespace {

class LinuxClock : public Clock
{
public:
    QTime timeOfDay() const override
    {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        tm local{};
        if (!::localtime_r(&now.tv_sec, &local))
            return QTime(0, 0);
        // A leap second reads as the last second of its minute.
        return QTime(local.tm_hour, local.tm_min, std::min(local.tm_sec, 59), int(now.tv_nsec / 1'000'000));
    }
};

} // namespace

std::unique_ptr<Clock> createSystemClock() { return std::make_unique<LinuxClock>(); }
