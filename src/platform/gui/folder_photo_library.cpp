#include "platform/gui/folder_photo_library.h"

#include "platform/gui/url_opener.h"
#include "platform/permissions.h"

#include <QCoro/QCoroFuture>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QImageReader>
#include <QLoggingCategory>
#ifndef FERRYBOX_NO_MULTIMEDIA
#include <QMediaPlayer>
#endif
#include <QMimeDatabase>
#include <QPointer>
#include <QPromise>
#include <QQueue>
#include <QThread>
#include <QTimer>
#include <QUrl>
#ifndef FERRYBOX_NO_MULTIMEDIA
#include <QVideoFrame>
#include <QVideoSink>
#endif
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcPhotos, "ferrybox.photos", QtCriticalMsg)

namespace {

std::optional<PhotoAsset::Type> mediaType(const QMimeType &type)
{
    const QString name = type.name();
    if (name.startsWith(u"image/"_s))
        return PhotoAsset::Type::image;
    if (name.startsWith(u"video/"_s))
        return PhotoAsset::Type::video;
    return std::nullopt;
}

// What the file's bytes say it is; the name only refines a container the bytes show (an ASF or
// Ogg file named .wmv or .ogv). A file whose bytes are text or unknown is no picture, whatever
// its name.
PhotoAsset::Type classify(const QMimeDatabase &mimes, const QString &path)
{
    const QMimeType content = mimes.mimeTypeForFile(path, QMimeDatabase::MatchContent);
    if (const std::optional<PhotoAsset::Type> type = mediaType(content))
        return *type;
    if (!content.isValid() || content.isDefault() || content.name() == u"application/x-zerosize"_s
        || content.inherits(u"text/plain"_s))
        return PhotoAsset::Type::other;
    const QMimeType named = mimes.mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    if (named.name() != content.name() && named.inherits(content.name()))
        return mediaType(named).value_or(PhotoAsset::Type::other);
    return PhotoAsset::Type::other;
}

// Decoded no larger than `bound`, kept in proportion and upright. Formats that scale while they
// decode (JPEG) never hold the full picture; the others are limited by the reader's allocation
// limit.
std::optional<QImage> readBounded(const QString &path, QSize bound)
{
    if (bound.isEmpty())
        return std::nullopt;
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // A picture named after another format still reads.
    reader.setDecideFormatFromContent(true);
    const QSize stored = reader.size();
    if (stored.isValid()) {
        // The scaled size is that of the stored picture; the turn comes after it.
        const bool turned = reader.transformation() & QImageIOHandler::TransformationRotate90;
        const QSize shown = turned ? stored.transposed() : stored;
        if (shown.width() > bound.width() || shown.height() > bound.height()) {
            QSize target = shown.scaled(bound, Qt::KeepAspectRatio).expandedTo(QSize(1, 1));
            reader.setScaledSize(turned ? target.transposed() : target);
        }
    }
    QImage image = reader.read();
    if (image.isNull()) {
        qCDebug(lcPhotos) << "no picture in" << path << reader.errorString();
        return std::nullopt;
    }
    // Readers without a size in the header decode first and are scaled afterwards.
    if (image.width() > bound.width() || image.height() > bound.height())
        image = image.scaled(bound, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return image;
}

[[maybe_unused]] QImage fitted(QImage frame, int side)
{
    if (frame.isNull())
        return frame;
    if (frame.width() > side || frame.height() > side)
        frame = frame.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation);
    return frame.convertToFormat(QImage::Format_RGB32);
}

// A folder the user can list.
bool listable(const QString &path)
{
    const QFileInfo info(path);
    return !path.isEmpty() && info.isDir() && info.isReadable() && info.isExecutable();
}

} // namespace

// Plays videos without sound, one at a time, on a thread of its own until each shows its first
// frame or its time is up; lives on that thread.
class VideoFrameProbe : public QObject
{
public:
    using Promise = std::shared_ptr<QPromise<std::optional<PhotoThumbnail>>>;

    void add(const QString &path, int side, std::chrono::milliseconds timeout, Promise promise)
    {
        _jobs.enqueue({path, side, timeout, std::move(promise)});
        if (!_current)
            _next();
    }

    // Answers every question still open with nothing; the player goes with this object.
    void shutdown()
    {
        _finish(QImage(), true);
        while (!_jobs.isEmpty())
            answer(_jobs.dequeue().promise, std::nullopt);
    }

    static void answer(const Promise &promise, std::optional<PhotoThumbnail> value)
    {
        promise->addResult(std::move(value));
        promise->finish();
    }

private:
    struct Job
    {
        QString path;
        int side;
        std::chrono::milliseconds timeout;
        Promise promise;
    };

    void _next()
    {
        if (_current || _jobs.isEmpty())
            return;
#ifdef FERRYBOX_NO_MULTIMEDIA
        // A build without Qt Multimedia reads no frames: videos go without a thumbnail.
        while (!_jobs.isEmpty())
            answer(_jobs.dequeue().promise, std::nullopt);
    }
    void _finish(QImage, bool = false) { }
    QQueue<Job> _jobs;
    std::optional<Job> _current;
};
#else
        _current = _jobs.dequeue();
        const quint64 serial = ++_serial;
        _player = new QMediaPlayer(this);
        auto *sink = new QVideoSink(_player);
        _player->setVideoSink(sink);
        // Frames may come from the decoder's thread: a late one belongs to a job that is over.
        connect(sink, &QVideoSink::videoFrameChanged, this, [this, serial](const QVideoFrame &frame) {
            if (serial == _serial && frame.isValid())
                _finish(frame.toImage());
        });
        connect(_player, &QMediaPlayer::errorOccurred, this, [this, serial](QMediaPlayer::Error, const QString &why) {
            if (serial != _serial)
                return;
            qCDebug(lcPhotos) << "no frame from" << _current->path << why;
            _finish(QImage());
        });
        connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this, serial](QMediaPlayer::MediaStatus status) {
            if (serial == _serial && (status == QMediaPlayer::InvalidMedia || status == QMediaPlayer::EndOfMedia))
                _finish(QImage());
        });
        auto *deadline = new QTimer(_player);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, this, [this, serial] {
            if (serial != _serial)
                return;
            qCDebug(lcPhotos) << "no frame in time from" << _current->path;
            _finish(QImage());
        });
        deadline->start(_current->timeout);
        _player->setSource(QUrl::fromLocalFile(_current->path));
        // A file that does not open ends the job inside setSource.
        if (serial == _serial)
            _player->play();
    }

    void _finish(QImage frame, bool stopping = false)
    {
        if (!_current)
            return;
        const Job job = std::move(*_current);
        _current.reset();
        ++_serial;
        const qint64 duration = _player->duration();
        _player->disconnect(this);
        _player->stop();
        _player->deleteLater();
        _player = nullptr;
        frame = fitted(std::move(frame), job.side);
        std::optional<PhotoThumbnail> result;
        if (!frame.isNull() || duration > 0)
            result = PhotoThumbnail{frame, duration > 0 ? std::optional<qint64>(duration) : std::nullopt};
        answer(job.promise, std::move(result));
        if (!stopping)
            QTimer::singleShot(0, this, &VideoFrameProbe::_next);
    }

    QQueue<Job> _jobs;
    std::optional<Job> _current;
    quint64 _serial = 0;
    QMediaPlayer *_player = nullptr;
};
#endif

FolderPhotoLibrary::FolderPhotoLibrary() { _pool.setMaxThreadCount(std::max(2, QThread::idealThreadCount())); }

FolderPhotoLibrary::~FolderPhotoLibrary()
{
    if (_probeThread) {
        VideoFrameProbe *probe = _probe;
        QMetaObject::invokeMethod(
            probe,
            [probe] {
                probe->shutdown();
                delete probe;
            },
            Qt::BlockingQueuedConnection);
        _probeThread->quit();
        _probeThread->wait();
    }
    _pool.waitForDone();
}

void FolderPhotoLibrary::_inBackground() const
{
    // Workers decode at full speed on every core; the window's thread must still get its turn.
    thread_local bool lowered = false;
    if (!lowered) {
        lowered = true;
        lowerThreadPriority();
    }
}

template<typename Work> auto FolderPhotoLibrary::_inPool(Work work)
{
    return QtConcurrent::run(&_pool, [this, work = std::move(work)] {
        _inBackground();
        return work();
    });
}

QCoro::Task<PhotoAccess> FolderPhotoLibrary::requestAccess()
{
    // The same answer the permission guide gets.
    const std::unique_ptr<Permissions> permissions = createSystemPermissions();
    const bool granted = co_await permissions->isGranted(Permission::photos);
    co_return granted ? PhotoAccess::authorized : PhotoAccess::denied;
}

std::shared_ptr<const QList<PhotoAsset>> FolderPhotoLibrary::_walk(const QStringList &roots) const
{
    // A folder inside another one (or the same one twice) is walked once. The home folder itself
    // (what xdg-user-dirs names for a folder it does not use) gives its own files only, not those
    // of every folder below it.
    const QString home = QFileInfo(QDir::homePath()).canonicalFilePath();
    QStringList walked;
    QStringList canonical;
    QList<bool> deep;
    for (const QString &root : roots) {
        const QString c = QFileInfo(root).canonicalFilePath();
        if (c.isEmpty() || !listable(root))
            continue;
        walked.append(root);
        canonical.append(c);
        deep.append(c != home);
    }
    const auto inside = [](const QString &path, const QString &folder) {
        return path.startsWith(folder.endsWith(u'/') ? folder : folder + u'/');
    };
    const auto covered = [&](qsizetype i) {
        for (qsizetype j = 0; j < walked.size(); ++j) {
            if (j == i)
                continue;
            if (canonical[i] == canonical[j] ? (deep[j] && !deep[i]) || (deep[j] == deep[i] && j < i)
                                             : deep[j] && inside(canonical[i], canonical[j]))
                return true;
        }
        return false;
    };

    QMimeDatabase mimes;
    QHash<QString, Kind> kinds;
    {
        QMutexLocker lock(&_kindsLock);
        kinds = _kinds;
    }
    QHash<QString, Kind> seen;
    QList<PhotoAsset> found;
    for (qsizetype i = 0; i < walked.size(); ++i) {
        if (covered(i))
            continue;
        // Hidden entries and linked folders stay out: no loops, no caches of other programs.
        QDirIterator it(walked[i], QDir::Files | QDir::Readable | QDir::NoDotAndDotDot,
                        deep[i] ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            Kind kind{info.lastModified(), info.size(), PhotoAsset::Type::other};
            const auto known = kinds.constFind(path);
            if (known != kinds.cend() && known->modified == kind.modified && known->size == kind.size)
                kind.type = known->type;
            else
                kind.type = classify(mimes, path);
            seen.insert(path, kind);
            if (kind.type != PhotoAsset::Type::image && kind.type != PhotoAsset::Type::video)
                continue;
            found.append({path, kind.type, info.fileName(), kind.modified});
        }
    }
    {
        QMutexLocker lock(&_kindsLock);
        _kinds = std::move(seen);
    }
    std::sort(found.begin(), found.end(), [](const PhotoAsset &a, const PhotoAsset &b) {
        if (a.modified != b.modified)
            return a.modified > b.modified;
        return a.id < b.id;
    });
    return std::make_shared<const QList<PhotoAsset>>(std::move(found));
}

QCoro::Task<std::shared_ptr<const QList<PhotoAsset>>> FolderPhotoLibrary::_walked()
{
    const QStringList roots = folders();
    // Futures are made before the co_await: GCC 12 destroys a temporary lambda there twice.
    QFuture<std::shared_ptr<const QList<PhotoAsset>>> walking = _inPool([this, roots] { return _walk(roots); });
    auto walk = co_await walking;
    _lastWalk = walk;
    co_return walk;
}

QCoro::Task<QList<PhotoCollection>> FolderPhotoLibrary::collections(bool onlyAll)
{
    // One collection whichever is asked for: the folders are not albums.
    Q_UNUSED(onlyAll);
    const QStringList roots = folders();
    if (std::none_of(roots.cbegin(), roots.cend(), listable))
        co_return QList<PhotoCollection>{};
    const std::shared_ptr<const QList<PhotoAsset>> all = co_await _walked();
    co_return QList<PhotoCollection>{PhotoCollection{allCollectionId, u"All"_s, true, int(all->size())}};
}

QCoro::Task<QList<PhotoAsset>> FolderPhotoLibrary::assetsPage(PhotoCollection collection, int page, int size)
{
    if (collection.id != allCollectionId || page < 0 || size <= 0)
        co_return QList<PhotoAsset>{};
    // The listing the collection was counted from, so a page matches the count.
    std::shared_ptr<const QList<PhotoAsset>> all = _lastWalk;
    if (!all)
        all = co_await _walked();
    const qint64 from = qint64(page) * size;
    if (from >= all->size())
        co_return QList<PhotoAsset>{};
    co_return all->mid(qsizetype(from), size);
}

QCoro::Task<std::optional<PhotoThumbnail>> FolderPhotoLibrary::thumbnail(PhotoAsset asset, int side)
{
    if (side <= 0 || asset.id.isEmpty())
        co_return std::nullopt;
    if (asset.type != PhotoAsset::Type::video) {
        QFuture<std::optional<QImage>> decoding =
            _inPool([path = asset.id, side] { return readBounded(path, QSize(side, side)); });
        const std::optional<QImage> image = co_await decoding;
        if (!image)
            co_return std::nullopt;
        co_return PhotoThumbnail{*image, std::nullopt};
    }
    if (!_probeThread) {
        _probeThread = std::make_unique<QThread>();
        _probeThread->setObjectName(u"video probe"_s);
        _probe = new VideoFrameProbe;
        _probe->moveToThread(_probeThread.get());
        _probeThread->start();
    }
    auto promise = std::make_shared<QPromise<std::optional<PhotoThumbnail>>>();
    promise->start();
    QFuture<std::optional<PhotoThumbnail>> answer = promise->future();
    VideoFrameProbe *probe = _probe;
    QMetaObject::invokeMethod(probe, [this, probe, path = asset.id, side, timeout = _probeTimeout, promise] {
        _inBackground();
        if (readableFile(path))
            probe->add(path, side, timeout, promise);
        else
            VideoFrameProbe::answer(promise, std::nullopt);
    });
    co_return co_await answer;
}

QCoro::Task<std::optional<QImage>> FolderPhotoLibrary::fullImage(PhotoAsset asset, QSize bound)
{
    if (asset.type == PhotoAsset::Type::video || asset.id.isEmpty())
        co_return std::nullopt;
    QFuture<std::optional<QImage>> decoding = _inPool([path = asset.id, bound] { return readBounded(path, bound); });
    co_return co_await decoding;
}

QCoro::Task<std::optional<QString>> FolderPhotoLibrary::sourceFile(PhotoAsset asset)
{
    if (asset.id.isEmpty())
        co_return std::nullopt;
    const QString path = asset.id;
    QFuture<bool> checking = _inPool([this, path] { return readableFile(path); });
    const bool readable = co_await checking;
    if (!readable)
        co_return std::nullopt;
    co_return path;
}

void FolderPhotoLibrary::openSettings()
{
    const QStringList roots = folders();
    // The folder that keeps access from being granted, else Pictures.
    QString target = roots.value(0);
    for (const QString &root : roots) {
        if (!listable(root)) {
            target = root;
            break;
        }
    }
    if (target.isEmpty())
        target = QDir::homePath();
    // A missing folder: the nearest one above it, where the user can make it.
    while (!QFileInfo(target).isDir()) {
        const QString parent = QFileInfo(target).path();
        if (parent == target)
            break;
        target = parent;
    }
    if (!createSystemUrlOpener()->openUrl(QUrl::fromLocalFile(target)))
        qCDebug(lcPhotos) << "nothing opened the photo folder" << target;
}
