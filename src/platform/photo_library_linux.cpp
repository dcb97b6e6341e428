/*
 * On Linux, an asset's title is the part of its id after the last "/", given only when stat,
 * following links, finds a regular file there.
 */
#include "platform/photo_library.h"

#include <QFile>

#include <sys/stat.h>

namespace {

class LinuxPhotoLibrary : public PhotoLibrary
{
public:
    QCoro::Task<QString> titleOf(PhotoAsset asset) override
    {
        const QByteArray path = QFile::encodeName(asset.id);
        struct stat entry
        { };
        // An empty id never reaches stat.
        if (path.isEmpty() || ::stat(path.constData(), &entry) != 0 || !S_ISREG(entry.st_mode))
            co_return QString();
        const qsizetype slash = asset.id.lastIndexOf(u'/');
        // An id without a slash is its own name, and "/a/b.jpg" gives "b.jpg".
        co_return slash < 0 ? asset.id : asset.id.sliced(slash + 1);
    }
};

} // namespace

std::unique_ptr<PhotoLibrary> createSystemPhotoLibrary() { return std::make_unique<LinuxPhotoLibrary>(); }
