/*
 * Reads the local time of day for the Windows build from GetLocalTime, keeping its milliseconds.
 */
#include "platform/clock.h"

#include <windows.h>

namespace {

class WindowsClock : public Clock
{
public:
    QTime timeOfDay() const override
    {
        SYSTEMTIME local;
        ::GetLocalTime(&local);
        return QTime(local.wHour, local.wMinute, local.wSecond, local.wMilliseconds);
    }
};

} // namespace

std::unique_ptr<Clock> createSystemClock() { return std::make_unique<WindowsClock>(); }
