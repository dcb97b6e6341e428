/*
 * Answers computerName with GetComputerNameW into a buffer sized for the longest name plus its
 * terminator; a failed call gives no name.
 */
#include "platform/device_info.h"

#include <windows.h>

namespace {
class WindowsDeviceInfo : public DeviceInfo
{
public:
    std::optional<QString> computerName() const override
    {
        wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
        DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
        if (!::GetComputerNameW(name, &size))
            return std::nullopt;
        // On success the call sets size to the characters written without the terminator, so none
        // is copied.
        return QString::fromWCharArray(name, static_cast<qsizetype>(size));
    }
};
} // namespace

const DeviceInfo &DeviceInfo::system()
{
    static const WindowsDeviceInfo instance;
    return instance;
}
