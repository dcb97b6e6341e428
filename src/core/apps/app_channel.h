#pragma once

#include "apps/app_info.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QList>
#include <QLoggingCategory>
#include <QString>

#include <optional>

class MethodChannel;

// The installed applications' side of the picker (silent by default, like the core's categories).
Q_DECLARE_LOGGING_CATEGORY(lcApps)

// The native host's channel of installed applications, "app.quayside.client/apps": the list, the
// icons and packaging of split applications. Every call throws MethodChannelError when the native
// side fails or is missing, and AppInfoError when an answer has the wrong shape.
class AppChannel
{
public:
    static constexpr auto channelName = "app.quayside.client/apps";

    explicit AppChannel(MethodChannel &channel)
        : _channel(channel)
    { }

    // "getInstalledApps": a text holding a JSON array of objects; none stands for "[]". In the
    // order delivered.
    QCoro::Task<QList<AppInfo>> getInstalledApps();
    // "getAppIcon": the icon's encoded image bytes; none or "" means no icon.
    QCoro::Task<std::optional<QByteArray>> getAppIcon(QString packageName);
    // "packageXapk": the local path of the packaged application; none (or "") when packaging failed.
    QCoro::Task<std::optional<QString>> packageXapk(QString packageName);

    // The answer text of "getInstalledApps" turned into applications; throws AppInfoError.
    static QList<AppInfo> parseInstalledApps(const QString &json);

private:
    MethodChannel &_channel;
};
