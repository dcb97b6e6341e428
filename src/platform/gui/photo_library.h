#pragma once

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QDateTime>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

#include <memory>
#include <optional>

// One item of the photo and video library, as the library lists it.
struct PhotoAsset
{
    enum class Type { image, video, audio, other };

    QString id;
    Type type = Type::other;
    // The title the listing carried; absent when it came without one.
    std::optional<QString> title;
    // When the item was last changed; the listing is ordered by it, newest first.
    QDateTime modified;
};

// The answer to a request for access to the library.
enum class PhotoAccess { notDetermined, restricted, denied, authorized, limited };

// A group of assets; the one that `isAll` marks holds every image and video of the library.
struct PhotoCollection
{
    QString id;
    QString name;
    bool isAll = false;
    int assetCount = 0;
};

// A small picture of an asset. A video without a frame to show has a null image and, when known,
// its length.
struct PhotoThumbnail
{
    QImage image;
    std::optional<qint64> durationMs;
};

// The device's library of photos and videos. On a desktop the library is the user's Pictures and
// Videos folders, and an asset's id is the path of its file. Every call that reads or decodes runs
// off the UI thread; the tasks complete on the thread that awaits them.
class PhotoLibrary
{
public:
    virtual ~PhotoLibrary() = default;

    // Asks for access to images and videos (a dialog where the system has one).
    virtual QCoro::Task<PhotoAccess> requestAccess() = 0;
    // The collections of images and videos, each ordered newest first; with `onlyAll`, just the
    // one that holds every item.
    virtual QCoro::Task<QList<PhotoCollection>> collections(bool onlyAll) = 0;
    // Page `page` (from 0) of `size` assets of a collection, newest first.
    virtual QCoro::Task<QList<PhotoAsset>> assetsPage(PhotoCollection collection, int page, int size) = 0;
    // A picture of the asset that fits a square of `side` pixels, decoded at about that size (a
    // large photo is never decoded whole for it), turned upright; none when nothing can be shown.
    virtual QCoro::Task<std::optional<PhotoThumbnail>> thumbnail(PhotoAsset asset, int side) = 0;
    // The photo at full resolution, but no larger than `bound` (kept in proportion), upright; none
    // for a video or an unreadable file.
    virtual QCoro::Task<std::optional<QImage>> fullImage(PhotoAsset asset, QSize bound) = 0;
    // The asset's own file at full quality; none when it cannot be had.
    virtual QCoro::Task<std::optional<QString>> sourceFile(PhotoAsset asset) = 0;
    // The asset's title as the library keeps it, asked for anew; "" when it has none.
    virtual QCoro::Task<QString> titleOf(PhotoAsset asset) = 0;
    // Opens the place where the user grants this application access to the library.
    virtual void openSettings() = 0;
};

// The desktop's form over the user's Pictures and Videos folders.
std::unique_ptr<PhotoLibrary> createSystemPhotoLibrary();
