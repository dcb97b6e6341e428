#pragma once

#include <QJsonObject>
#include <QString>

#include <stdexcept>

// An answer of the native side that does not have the expected shape.
class AppInfoError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One installed application as the native host describes it. Immutable.
struct AppInfo
{
    QString appName;
    // The application's key in the apps tab's selection.
    QString packageName;
    // The base package file.
    QString apkPath;
    qint64 apkSize = 0;
    bool isSystem = false;
    // Installed as several package files: sending it needs a packaged ".xapk".
    bool hasSplits = false;

    // Missing or null keys take the defaults; a fraction in "apkSize" is cut towards zero. Throws
    // AppInfoError when a value has another JSON type, or a size lies outside 64 bits.
    static AppInfo fromJson(const QJsonObject &map);

    friend bool operator==(const AppInfo &, const AppInfo &) = default;
};
