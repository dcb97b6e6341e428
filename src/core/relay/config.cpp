/*
 * Keeps the server host and the device name in the preference store and forms addresses from a
 * host. A host is normalized before it is saved. A device name that is unset or blank falls back
 * to the computer's name, which is detected once and cached. The static helpers take a raw or
 * saved host, strip its scheme and trailing slashes, and build either a web link base or the
 * tunnel's host and port.
 */
#include "relay/config.h"

#include "core/log_categories.h"
#include "platform/device_info.h"
#include "platform/preference_store.h"
#include "settings/preference_keys.h"

#include <QRegularExpression>

AppConfig::AppConfig(PreferenceStore &store, const DeviceInfo &device)
    : _store(store)
    , _device(device)
{ }

QString AppConfig::defaultHost() { return *PreferenceKeys::serverHost.fallback; }

QString AppConfig::getHost() const { return PreferenceKeys::serverHost.read(_store).value_or(defaultHost()); }

void AppConfig::setHost(const QString &host)
{
    // Only the normalized form reaches the store, so no scheme and no trailing slash is saved.
    if (!PreferenceKeys::serverHost.write(_store, _normalize(host)))
        throw PreferenceError("the server address could not be saved");
}

QString AppConfig::getDeviceName() const
{
    const QString stored = PreferenceKeys::deviceName.read(_store).value_or(QString()).trimmed();
    // A stored name of only spaces counts as unset, so the detected name is used instead.
    if (!stored.isEmpty())
        return stored;
    if (!_detectedName)
        _detectedName = _detectDeviceName(_device);
    return *_detectedName;
}

void AppConfig::setDeviceName(const QString &name)
{
    if (!PreferenceKeys::deviceName.write(_store, name.trimmed()))
        throw PreferenceError("the device name could not be saved");
}

QString AppConfig::_detectDeviceName(const DeviceInfo &device)
{
    static const QRegularExpression spaces(QStringLiteral("\\s+"));
    const std::optional<QString> name = device.computerName();
    if (!name) {
        qCDebug(lcSettings) << "the computer's name cannot be read; announcing \"Device\"";
        return QStringLiteral("Device");
    }
    QString cleaned = name->trimmed();
    // "My  Laptop " becomes "My_Laptop": the name is trimmed first, then each run of whitespace
    // becomes one underscore.
    cleaned.replace(spaces, QStringLiteral("_"));
    return cleaned.isEmpty() ? QStringLiteral("Device") : cleaned;
}
QString AppConfig::_normalize(const QString &host)
{
    static const QRegularExpression scheme(QStringLiteral("^(https?|wss?)://"),
                                           QRegularExpression::CaseInsensitiveOption);
    static const QRegularExpression trailingSlashes(QStringLiteral("/+$"));
    QString h = host.trimmed();
    h.remove(scheme); // anchored, so at most the first match
    h.remove(trailingSlashes);
    return h;
}

QString AppConfig::linkBase(const QString &host)
{
    const QString h = _normalize(host);
    if (!h.startsWith(QLatin1Char('[')) && h.count(QLatin1Char(':')) > 1 && !h.contains(QLatin1Char('/')))
        return QStringLiteral("http://[") + h + QLatin1Char(']'); // a bare IPv6 address
    return (h.contains(QLatin1Char(':')) ? QStringLiteral("http://") : QStringLiteral("https://")) + h;
}

QString AppConfig::tunnelHost(const QString &host)
{
    QString h = _normalize(host);
    const QString port = QLatin1Char(':') + QString::number(tunnelPort);
    if (h.startsWith(QLatin1Char('['))) {
        // An IPv6 address keeps its brackets; only a port after them goes.
        const qsizetype close = h.indexOf(QLatin1Char(']'));
        // "[::1]:443" gives "[::1]:7000". Without a closing bracket the port is cut at the first
        // colon below.
        if (close > 0)
            return h.left(close + 1) + port;
    } else if (h.count(QLatin1Char(':')) > 1 && !h.contains(QLatin1Char('/'))) {
        // A bare IPv6 address has no port of its own to drop.
        return QLatin1Char('[') + h + QLatin1Char(']') + port;
    }
    const qsizetype colon = h.indexOf(QLatin1Char(':'));
    // "host:8443" gives "host:7000", because any given port is replaced by tunnelPort.
    if (colon >= 0)
        h.truncate(colon);
    return h + port;
}
