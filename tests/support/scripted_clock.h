#pragma once

#include "platform/clock.h"

// A clock that shows the time a test sets.
class ScriptedClock : public Clock
{
public:
    explicit ScriptedClock(QTime time = QTime(12, 0))
        : now(time)
    { }

    QTime timeOfDay() const override { return now; }

    QTime now;
};
