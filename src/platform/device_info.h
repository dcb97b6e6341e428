#pragma once

#include <QString>

#include <optional>

// The computer's name as the platform reports it; absent when the query fails.
class DeviceInfo
{
public:
    virtual ~DeviceInfo() = default;
    virtual std::optional<QString> computerName() const = 0;

    static const DeviceInfo &system();
};
