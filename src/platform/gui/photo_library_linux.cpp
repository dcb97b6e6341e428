/*
 * Supplies the Linux side of the folder-based library: the standard Pictures and Movies locations
 * as its folders, stat and access for file checks, and a nice value for worker threads. The
 * factory picks the media backend before building the library, so that video probes can play.
 * titleOf gives the last path component, but only while the path still names a regular file.
 */
#include "platform/gui/folder_photo_library.h"
#include "platform/media_backend.h"

#include <QFile>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// With QtCriticalMsg as the default level, the debug message below stays hidden unless logging
// rules enable this category.
Q_LOGGING_CATEGORY(lcPhotoThreads, "ferrybox.photos.threads", QtCriticalMsg)

class LinuxPhotoLibrary : public FolderPhotoLibrary
{
public:
    QCoro::Task<QString> titleOf(PhotoAsset asset) override
    {
        const QByteArray path = QFile::encodeName(asset.id);
        struct stat entry
        { };
        // An empty encoding, a failed stat or anything but a regular file (a folder, pipe or
        // device) gives "" rather than a name.
        if (path.isEmpty() || ::stat(path.constData(), &entry) != 0 || !S_ISREG(entry.st_mode))
            co_return QString();
        const qsizetype slash = asset.id.lastIndexOf(u'/');
        // With no slash the id is returned whole; "/a/b.jpg" gives "b.jpg".
        co_return slash < 0 ? asset.id : asset.id.sliced(slash + 1);
    }

protected:
    // The folders xdg-user-dirs names (XDG_PICTURES_DIR, XDG_VIDEOS_DIR), else ~/Pictures and ~/Videos.
    QStringList folders() const override
    {
        return {QStandardPaths::writableLocation(QStandardPaths::PicturesLocation),
                QStandardPaths::writableLocation(QStandardPaths::MoviesLocation)};
    }

    bool readableFile(const QString &path) const override
    {
        const QByteArray name = QFile::encodeName(path);
        struct stat entry
        { };
        // stat follows links, so a link to a regular file passes; access then checks read
        // permission for the real user.
        return !name.isEmpty() && ::stat(name.constData(), &entry) == 0 && S_ISREG(entry.st_mode)
            && ::access(name.constData(), R_OK) == 0;
    }

    // Linux gives each thread its own nice value; threads it starts (FFmpeg's decoders) inherit it.
    void lowerThreadPriority() const override
    {
        // The thread id works here because Linux schedules each thread on its own. The 10 is the
        // nice value to set, not an increment. On failure the thread keeps its priority.
        if (::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 10) != 0)
            qCDebug(lcPhotoThreads) << "worker priority unchanged:" << errno;
    }
};

} // namespace

std::unique_ptr<PhotoLibrary> createSystemPhotoLibrary()
{
    chooseMediaBackend(); // the video probes play
    return std::make_unique<LinuxPhotoLibrary>();
}
