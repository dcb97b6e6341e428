/*
 * Lists each address of each network interface that Qt reports, tagged with the interface's name
 * and a kind. kindOf looks in sysfs first on Linux, then falls back to Qt's interface type.
 * system() hands out one shared instance. This form always returns a list, which is empty when Qt
 * reports nothing.
 */
#include "platform/network_interfaces.h"

#include <QFileInfo>
#include <QNetworkInterface>

namespace {

InterfaceKind kindOf(const QNetworkInterface &iface)
{
#ifdef Q_OS_LINUX
    // Bridges, veths, tunnels and the like have no device behind them in sysfs.
    const QString dir = QStringLiteral("/sys/class/net/") + iface.name();
    // Only interfaces that sysfs knows are judged here. For example, a bridge br0 has
    // /sys/class/net/br0 but no device entry, so it counts as Virtual even where Qt says Ethernet.
    if (QFileInfo::exists(dir)) {
        if (QFileInfo::exists(dir + QStringLiteral("/wireless"))
            || QFileInfo::exists(dir + QStringLiteral("/phy80211")))
            return InterfaceKind::Wifi;
        if (!QFileInfo::exists(dir + QStringLiteral("/device")))
            return InterfaceKind::Virtual;
    }
#endif
    // Loopback also maps to Virtual, and types such as PPP map to Unknown.
    switch (iface.type()) {
    case QNetworkInterface::Wifi: return InterfaceKind::Wifi;
    case QNetworkInterface::Ethernet: return InterfaceKind::Ethernet;
    case QNetworkInterface::Loopback:
    case QNetworkInterface::Virtual: return InterfaceKind::Virtual;
    default: return InterfaceKind::Unknown;
    }
}

class QtNetworkInterfaces : public NetworkInterfaces
{
public:
    std::optional<QList<InterfaceAddress>> addresses() const override
    {
        QList<InterfaceAddress> out;
        const QList<QNetworkInterface> all = QNetworkInterface::allInterfaces();
        for (const QNetworkInterface &iface : all) {
            // On Windows the human name ("Wi-Fi", "Ethernet") is what users and our scoring know.
#ifdef Q_OS_WIN
            const QString name = iface.humanReadableName();
#else
            const QString name = iface.name();
#endif
            const InterfaceKind kind = kindOf(iface);
            const QList<QNetworkAddressEntry> entries = iface.addressEntries();
            for (const QNetworkAddressEntry &e : entries) {
                QHostAddress ip = e.ip();
                const bool v6 = ip.protocol() == QAbstractSocket::IPv6Protocol;
                // Dropping the scope id makes the text plain, so "fe80::1%eth0" becomes "fe80::1".
                ip.setScopeId(QString());
                out.append(InterfaceAddress{name, ip.toString(), ip.isLoopback(), ip.isLinkLocal(), v6, kind});
            }
        }
        return out;
    }
};

} // namespace

const NetworkInterfaces &NetworkInterfaces::system()
{
    // A function-local static is built once, on the first call, and the language makes that first
    // build thread-safe.
    static const QtNetworkInterfaces instance;
    return instance;
}
