#include "platform/path_names.h"

namespace PathNames {

QString windowsItemName(const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('\\')) + 1); }

QString posixItemName(const QString &path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

QString itemName(const QString &path)
{
#ifdef Q_OS_WIN
    return windowsItemName(path);
#else
    return posixItemName(path);
#endif
}

} // namespace PathNames
