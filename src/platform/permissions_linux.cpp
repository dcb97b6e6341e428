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

// The XDG user folders (user-dirs.dirs, else ~/Pictures and ~/Videos).
class LinuxPermissions : public Permissions
{
public:
    QCoro::Task<bool> isGranted(Permission permission) override { co_return granted(permission); }

    QCoro::Task<Answers> request(QList<Permission> permissions) override
    {
        Answers answers;
        for (const Permission p : std::as_const(permissions))
            answers.insert(p, granted(p));
        co_return answers;
    }

private:
    static bool granted(Permission permission)
    {
        if (permission != Permission::photos)
            return true;
        return readableFolder(QStandardPaths::writableLocation(QStandardPaths::PicturesLocation))
            && readableFolder(QStandardPaths::writableLocation(QStandardPaths::MoviesLocation));
    }
};

} // namespace

std::unique_ptr<Permissions> createSystemPermissions() { return std::make_unique<LinuxPermissions>(); }
