/*
 * Answers computerName with Qt's host name for the machine, from one static instance built on
 * first use.
 */
#include "platform/device_info.h"

#include <QSysInfo>

namespace {
class HostDeviceInfo : public DeviceInfo
{
public:
    std::optional<QString> computerName() const override { return QSysInfo::machineHostName(); }
};
} // namespace

const DeviceInfo &DeviceInfo::system()
{
    static const HostDeviceInfo instance;
    return instance;
}
