#include "platform/network_interfaces.h"

#include <QNetworkInterface>

namespace {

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
            const QList<QNetworkAddressEntry> entries = iface.addressEntries();
            for (const QNetworkAddressEntry &e : entries) {
                QHostAddress ip = e.ip();
                const bool v6 = ip.protocol() == QAbstractSocket::IPv6Protocol;
                ip.setScopeId(QString());
                out.append(InterfaceAddress{name, ip.toString(), ip.isLoopback(), ip.isLinkLocal(), v6});
            }
        }
        return out;
    }
};

} // namespace

const NetworkInterfaces &NetworkInterfaces::system()
{
    static const QtNetworkInterfaces instance;
    return instance;
}
