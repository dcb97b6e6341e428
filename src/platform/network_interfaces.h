#pragma once

#include <QList>
#include <QString>

#include <optional>

// What the system says an adapter is; names alone are localised on Windows ("以太网").
enum class InterfaceKind { Unknown, Wifi, Ethernet, Virtual };

// One address of one network interface, as the system reports it.
struct InterfaceAddress
{
    QString interfaceName;
    QString address; // textual form, e.g. 192.168.1.23 or fe80::1 (no scope)
    bool loopback = false;
    bool linkLocal = false;
    bool ipv6 = false;
    InterfaceKind kind = InterfaceKind::Unknown;
};

// The list of network interfaces with their addresses, in the order the system reports them.
class NetworkInterfaces
{
public:
    virtual ~NetworkInterfaces() = default;
    // Absent when the list cannot be read.
    virtual std::optional<QList<InterfaceAddress>> addresses() const = 0;

    static const NetworkInterfaces &system();
};
