#pragma once

#include "platform/gui/photo_library.h"

#include <QHash>
#include <QMutex>
#include <QStringList>
#include <QThreadPool>

#include <chrono>
#include <memory>

class QThread;
class VideoFrameProbe;

// The desktop's photo library: every image and video in or below a few folders (the user's
// Pictures and Videos), told apart by their content, newest first by modification time, in one
// collection "all". An asset's id is its file's path. Walks, decodes and video probes run on
// worker threads, never on the thread that asks. Each system says which folders they are and
// how a file is checked.
class FolderPhotoLibrary : public PhotoLibrary
{
public:
    static constexpr QLatin1String allCollectionId{"all"};
    // The longest a video may take to show its first frame before it is given up on.
    static constexpr std::chrono::milliseconds defaultProbeTimeout{4000};

    FolderPhotoLibrary();
    ~FolderPhotoLibrary() override;

    // Authorized when the system's permissions grant photos (both folders exist and can be read),
    // denied otherwise.
    QCoro::Task<PhotoAccess> requestAccess() override;
    QCoro::Task<QList<PhotoCollection>> collections(bool onlyAll) override;
    QCoro::Task<QList<PhotoAsset>> assetsPage(PhotoCollection collection, int page, int size) override;
    QCoro::Task<std::optional<PhotoThumbnail>> thumbnail(PhotoAsset asset, int side) override;
    QCoro::Task<std::optional<QImage>> fullImage(PhotoAsset asset, QSize bound) override;
    QCoro::Task<std::optional<QString>> sourceFile(PhotoAsset asset) override;
    // Opens, in the file manager, the first folder that cannot be read (the nearest folder above
    // it when it is missing, where the user can make it), else Pictures.
    void openSettings() override;

    void setProbeTimeout(std::chrono::milliseconds timeout) { _probeTimeout = timeout; }

protected:
    // The library's folders, Pictures first.
    virtual QStringList folders() const = 0;
    // A regular file this user can read; called on worker threads.
    virtual bool readableFile(const QString &path) const = 0;
    // Makes the calling worker thread give way to the interface's; called once on each.
    virtual void lowerThreadPriority() const { }

private:
    std::shared_ptr<const QList<PhotoAsset>> _walk(const QStringList &roots) const;
    void _inBackground() const;
    // Runs `work` on the pool, on a thread that gives way to the interface's.
    template<typename Work> auto _inPool(Work work);
    QCoro::Task<std::shared_ptr<const QList<PhotoAsset>>> _walked();

    // What a file's content was found to be, while its size and time stay the same.
    struct Kind
    {
        QDateTime modified;
        qint64 size = 0;
        PhotoAsset::Type type = PhotoAsset::Type::other;
    };
    mutable QMutex _kindsLock;
    mutable QHash<QString, Kind> _kinds;

    std::shared_ptr<const QList<PhotoAsset>> _lastWalk;
    std::chrono::milliseconds _probeTimeout = defaultProbeTimeout;
    // Both are waited for by the destructor, before anything they read goes.
    QThreadPool _pool;
    std::unique_ptr<QThread> _probeThread;
    VideoFrameProbe *_probe = nullptr;
};
