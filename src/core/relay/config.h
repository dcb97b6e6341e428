#pragma once

#include <QString>

#include <optional>
#include <stdexcept>

class PreferenceStore;
class DeviceInfo;

class PreferenceError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The server host and device name settings over one preference store, and the addresses
// formed from a host. The address forming keeps no state, so it needs no object.
class AppConfig
{
public:
    // Both must outlive the object.
    AppConfig(PreferenceStore &store, const DeviceInfo &device);

    static QString defaultHost();
    static constexpr int tunnelPort = 7000;

    QString getHost() const;
    // Throw PreferenceError when the store cannot write.
    void setHost(const QString &host);
    QString getDeviceName() const;
    void setDeviceName(const QString &name);

    static QString _detectDeviceName(const DeviceInfo &device);
    static QString _normalize(const QString &host);
    static QString linkBase(const QString &host);
    static QString tunnelHost(const QString &host);

private:
    PreferenceStore &_store;
    const DeviceInfo &_device;
    // Detected once for the life of this object; saving a name does not clear it.
    mutable std::optional<QString> _detectedName;
};
