// firewalld, asked over D-Bus: the zone of the adapter, and whether that zone opens the port.
#include "platform/firewall.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QLoggingCategory>

#include <optional>

namespace {

Q_LOGGING_CATEGORY(lcFirewall, "ferrybox.firewall", QtCriticalMsg)

const QString service = QStringLiteral("org.fedoraproject.FirewallD1");
const QString path = QStringLiteral("/org/fedoraproject/FirewallD1");
const QString mainInterface = QStringLiteral("org.fedoraproject.FirewallD1");
const QString zoneInterface = QStringLiteral("org.fedoraproject.FirewallD1.zone");
// A firewalld that hangs must not hold the check for the bus default of 25 s.
constexpr int callTimeoutMs = 3000;

class FirewalldFirewall : public Firewall
{
public:
    explicit FirewalldFirewall(const QDBusConnection &bus)
        : _bus(bus)
    { }

    FirewallVerdict check(quint16 port, const QString &interfaceName) const override
    {
        FirewallVerdict verdict;
        if (!_bus.isConnected() || port == 0)
            return verdict;
        // Asked without starting it: a firewalld that does not run filters nothing.
        QDBusConnectionInterface *daemon = _bus.interface();
        if (!daemon || !daemon->isServiceRegistered(service).value())
            return verdict;
        QString zone;
        if (!interfaceName.isEmpty()) {
            const std::optional<QVariant> z =
                _call(zoneInterface, QStringLiteral("getZoneOfInterface"), {interfaceName});
            if (!z)
                return verdict;
            zone = z->toString();
        }
        if (zone.isEmpty()) {
            // An adapter in no zone is filtered by the default zone.
            const std::optional<QVariant> z = _call(mainInterface, QStringLiteral("getDefaultZone"), {});
            if (!z || z->toString().isEmpty())
                return verdict;
            zone = z->toString();
        }
        const std::optional<QVariant> open =
            _call(zoneInterface, QStringLiteral("queryPort"), {zone, QString::number(port), QStringLiteral("tcp")});
        if (!open)
            return verdict;
        verdict.zone = zone;
        // The trusted zone takes everything without listing ports.
        if (open->toBool() || zone == QLatin1String("trusted")) {
            verdict.state = FirewallVerdict::State::Open;
            return verdict;
        }
        verdict.state = FirewallVerdict::State::Blocked;
        // For this run of firewalld only: the user decides about anything lasting.
        verdict.command = QStringLiteral("sudo firewall-cmd --zone=%1 --add-port=%2/tcp").arg(zone).arg(port);
        return verdict;
    }

private:
    std::optional<QVariant> _call(const QString &interface, const QString &method, const QVariantList &args) const
    {
        QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
        message.setArguments(args);
        const QDBusMessage reply = _bus.call(message, QDBus::Block, callTimeoutMs);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
            qCDebug(lcFirewall) << "firewalld did not answer" << method << ":" << reply.errorMessage();
            return std::nullopt;
        }
        return reply.arguments().constFirst();
    }

    QDBusConnection _bus;
};

} // namespace

std::unique_ptr<Firewall> createFirewalldFirewall(const QDBusConnection &bus)
{
    return std::make_unique<FirewalldFirewall>(bus);
}

std::unique_ptr<Firewall> createSystemFirewall() { return createFirewalldFirewall(QDBusConnection::systemBus()); }
