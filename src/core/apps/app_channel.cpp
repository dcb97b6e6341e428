/*
 * Wraps the native apps channel: each coroutine awaits the channel's invokeMethod with a method
 * name and, where needed, a map holding the package name, then checks the shape of the answer.
 * answerText turns a null answer into a default the caller picks and rejects any answer that is
 * not a text with AppInfoError. parseInstalledApps turns the JSON text into AppInfo values and
 * fails the whole list on the first bad element. Icon answers are Base64-decoded once line breaks
 * are removed, and an empty icon or path becomes nullopt.
 */
#include "apps/app_channel.h"

#include "platform/method_channel.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QVariant>
#include <QVariantMap>

using namespace Qt::StringLiterals;

// The last argument enables only critical messages by default, so debug, info and warning output
// in this category stays off until rules turn it on.
Q_LOGGING_CATEGORY(lcApps, "ferrybox.apps", QtCriticalMsg)

namespace {

// None reads as `none`; anything but a text is a malformed answer.
QString answerText(const QVariant &answer, const char *method, const QString &none = QString())
{
    // Each caller picks `none`: "[]" for the list, so a null answer parses to an empty list rather
    // than failing, and an empty text for the icon and the path, which both then map to nullopt.
    if (answer.isNull())
        return none;
    if (answer.typeId() != QMetaType::QString)
        throw AppInfoError(std::string(method) + ": the answer is not a text");
    return answer.toString();
}

// The single argument map that getAppIcon and packageXapk both send.
QVariantMap packageArgument(const QString &packageName) { return QVariantMap{{u"packageName"_s, packageName}}; }

} // namespace

QList<AppInfo> AppChannel::parseInstalledApps(const QString &json)
{
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(json.toUtf8(), &error);
    // A syntax error is reported with Qt's own error string, prefixed by the method name.
    if (error.error != QJsonParseError::NoError)
        throw AppInfoError("getInstalledApps: " + error.errorString().toStdString());
    if (!doc.isArray())
        throw AppInfoError("getInstalledApps: not an array");
    const QJsonArray array = doc.array();
    QList<AppInfo> apps;
    apps.reserve(array.size());
    // Any element that is not an object aborts the whole parse, and so does any AppInfoError from
    // AppInfo::fromJson. No partial list is ever returned.
    for (const QJsonValue &element : array) {
        if (!element.isObject())
            throw AppInfoError("getInstalledApps: an element is not an object");
        apps.append(AppInfo::fromJson(element.toObject()));
    }
    return apps;
}

QCoro::Task<QList<AppInfo>> AppChannel::getInstalledApps()
{
    const QVariant answer = co_await _channel.invokeMethod(u"getInstalledApps"_s);
    co_return parseInstalledApps(answerText(answer, "getInstalledApps", u"[]"_s));
}

QCoro::Task<std::optional<QByteArray>> AppChannel::getAppIcon(QString packageName)
{
    const QVariant answer = co_await _channel.invokeMethod(u"getAppIcon"_s, packageArgument(packageName));
    // A null answer and an empty text both arrive here as empty bytes and give nullopt below.
    QByteArray base64 = answerText(answer, "getAppIcon").toLatin1();
    if (base64.isEmpty())
        co_return std::nullopt;
    // Android's default encoder breaks lines.
    base64.replace('\n', QByteArray()).replace('\r', QByteArray());
    // AbortOnBase64DecodingErrors makes any character outside the Base64 alphabet fail the decode
    // instead of being skipped. The result's bool conversion reports that failure.
    auto decoded = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        throw AppInfoError("getAppIcon: the answer is not Base64");
    co_return std::move(decoded.decoded);
}

QCoro::Task<std::optional<QString>> AppChannel::packageXapk(QString packageName)
{
    const QVariant answer = co_await _channel.invokeMethod(u"packageXapk"_s, packageArgument(packageName));
    QString path = answerText(answer, "packageXapk");
    // An empty path names nothing that could be shared.
    if (path.isEmpty())
        co_return std::nullopt;
    co_return path;
}
