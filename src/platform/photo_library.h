#pragma once

#include <QCoro/QCoroTask>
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
};

// The device's library of photos and videos. On a desktop the library is the user's Pictures and
// Videos folders, and an asset's id is the path of its file.
class PhotoLibrary
{
public:
    virtual ~PhotoLibrary() = default;

    // The asset's title as the library keeps it, asked for anew; "" when it has none.
    virtual QCoro::Task<QString> titleOf(PhotoAsset asset) = 0;
};

// The desktop's form: the title of an asset is the name of its file as the file system spells it,
// "" when no regular file has that path.
std::unique_ptr<PhotoLibrary> createSystemPhotoLibrary();
