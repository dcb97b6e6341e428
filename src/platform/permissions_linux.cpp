#include "platform/permissions.h"

#include <QFileInfo>
#include <QStandardPaths>

namespace {

// A folder the user can list: it exists and may be read and entered.
bool readableFolder(const QString &path)
{
    if (path.isEmpty())
        return false;
    const QFileInfo info(path);
    return info.isDir() && info.isReadable() && info.isExecutable();
}

} // namespace

std::unique_ptr<Permissions> createSystemPermissions()
{
    return createDesktopPermissions([] {
        return readableFolder(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
            && readableFolder(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
    });
}
