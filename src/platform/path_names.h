#pragma once

#include <QString>

// The item name of a file path: on Windows the part after the last backslash or "/"; elsewhere the
// part after the last "/", so no folder names leak into pages and saved file names.
namespace PathNames {

QString windowsItemName(const QString &path);
QString posixItemName(const QString &path);
QString itemName(const QString &path); // the rule of the platform we run on

} // namespace PathNames
