/*
 * Records each vibration as a pair of whole milliseconds and amplitude instead of vibrating; the
 * count is narrowed to int.
 */
#pragma once

#include "platform/vibrator.h"

#include <QList>

#include <utility>

// Records every vibration as (milliseconds, amplitude).
class ScriptedVibrator : public Vibrator
{
public:
    void vibrate(std::chrono::milliseconds duration, int amplitude) override
    {
        calls.append({static_cast<int>(duration.count()), amplitude});
    }

    QList<std::pair<int, int>> calls;
};
