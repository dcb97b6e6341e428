#pragma once

#include <QString>

#include <stdexcept>

class PreferenceStore;
class DeviceInfo;

class PreferenceError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The server host and device name settings, and the addresses formed from a host.
class AppConfig
{
public:
    static QString defaultHost();
    static constexpr int tunnelPort = 7000;

    static QString getHost(const PreferenceStore &store);
    // Throw PreferenceError when the store cannot write.
    static void setHost(PreferenceStore &store, const QString &host);
    static QString getDeviceName(const PreferenceStore &store);
    static QString getDeviceName(const PreferenceStore &store, const DeviceInfo &device);
    static void setDeviceName(PreferenceStore &store, const QString &name);

    static QString _detectDeviceName(const DeviceInfo &device);
    static QString _normalize(const QString &host);
    static QString linkBase(const QString &host);
    static QString tunnelHost(const QString &host);

    // The detected name is cached for the life of the process; tests start afresh with this.
    static void _forgetDetectedName();
};
