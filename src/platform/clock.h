#pragma once

#include <QTime>

#include <memory>

// The wall clock of the computer, in its local time zone.
class Clock
{
public:
    virtual ~Clock() = default;

    // The local time of day, to the millisecond.
    virtual QTime timeOfDay() const = 0;
};

std::unique_ptr<Clock> createSystemClock();
