/*
 * Reads one installed-application object field by field through three typed helpers that share one
 * rule. A missing or null key gives the type's default, and a value of any other JSON type throws
 * AppInfoError naming the key, through wrongType. integer also keeps whole numbers exact, cuts
 * fractional ones towards zero and rejects values outside qint64.
 */
#include "apps/app_info.h"

#include <QJsonValue>
#include <QVariant>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

namespace {

[[noreturn]] void wrongType(const QString &key, const char *expected)
{
    // The message names the key and the expected type, for example "apkSize" is not a number.
    throw AppInfoError('"' + key.toStdString() + "\" is not a " + expected);
}

QString text(const QJsonObject &map, const QString &key)
{
    const QJsonValue v = map.value(key);
    if (v.isUndefined() || v.isNull())
        return QString();
    if (!v.isString())
        wrongType(key, "string");
    return v.toString();
}

bool flag(const QJsonObject &map, const QString &key)
{
    const QJsonValue v = map.value(key);
    if (v.isUndefined() || v.isNull())
        return false;
    if (!v.isBool())
        wrongType(key, "boolean");
    return v.toBool();
}

qint64 integer(const QJsonObject &map, const QString &key)
{
    const QJsonValue v = map.value(key);
    if (v.isUndefined() || v.isNull())
        return 0;
    if (!v.isDouble())
        wrongType(key, "number");
    // Whole numbers keep all 64 bits; only those written with a fraction or exponent are doubles.
    const QVariant exact = v.toVariant();
    if (exact.typeId() == QMetaType::LongLong)
        return exact.toLongLong();
    // Example: 12.9 becomes 12 and -1.5 becomes -1, while 1e19 is at least 2^63 and throws. The
    // isfinite test also catches NaN and infinities.
    const double cut = std::trunc(v.toDouble());
    // 2^63 is the first double past the range; -2^63 itself fits.
    constexpr double limit = 9223372036854775808.0;
    // The asymmetric test accepts exactly -2^63 but rejects +2^63, which matches the range of
    // qint64.
    if (!std::isfinite(cut) || cut >= limit || cut < -limit)
        throw AppInfoError('"' + key.toStdString() + "\" is out of range");
    return static_cast<qint64>(cut);
}

} // namespace

// Keys are read in this order, and the first bad value throws, so a partly filled AppInfo never
// leaves this function.
AppInfo AppInfo::fromJson(const QJsonObject &map)
{
    AppInfo a;
    a.appName = text(map, u"appName"_s);
    a.packageName = text(map, u"packageName"_s);
    a.apkPath = text(map, u"apkPath"_s);
    a.apkSize = integer(map, u"apkSize"_s);
    a.isSystem = flag(map, u"isSystem"_s);
    a.hasSplits = flag(map, u"hasSplits"_s);
    return a;
}
