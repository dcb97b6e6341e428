/*
 * Serves a photo library whose contents a test sets in public maps and lists. Most calls record
 * what was asked, then wait on the shared gate, so hold() keeps every answer pending until
 * release(). They then answer from the maps, giving nullopt for a missing entry. The assets form
 * one collection that pages slice by index. titleOf records its question but answers at once,
 * without the gate.
 */
#pragma once

#include "platform/gui/photo_library.h"
#include "support/scripted_gate.h"

#include <QHash>
#include <QStringList>

#include <utility>

// A library whose contents a test sets: the assets of its one "all" collection, and per asset id
// its thumbnail, full image, source file and title (a missing entry answers none, or "" for a
// title). Every question is recorded; hold() keeps all answers back until release().
class ScriptedPhotoLibrary : public PhotoLibrary
{
public:
    QCoro::Task<PhotoAccess> requestAccess() override
    {
        ++accessRequests;
        co_await _gate.wait();
        co_return access;
    }

    QCoro::Task<QList<PhotoCollection>> collections(bool onlyAll) override
    {
        // onlyAll is ignored: the one collection comes back holding all assets unless noCollection
        // is set.
        Q_UNUSED(onlyAll);
        co_await _gate.wait();
        if (noCollection)
            co_return QList<PhotoCollection>{};
        co_return QList<PhotoCollection>{
            PhotoCollection{QStringLiteral("all"), QStringLiteral("Recent"), true, int(assets.size())}};
    }

    QCoro::Task<QList<PhotoAsset>> assetsPage(PhotoCollection collection, int page, int size) override
    {
        pages.append({collection.id, page, size});
        co_await _gate.wait();
        // Pages count from 0: with 25 assets and size 10, page 2 gives items 20 to 24 and page 3
        // an empty list; the qsizetype cast keeps page times size from overflowing int.
        co_return assets.mid(qsizetype(page) * size, size);
    }

    QCoro::Task<std::optional<PhotoThumbnail>> thumbnail(PhotoAsset asset, int side) override
    {
        thumbnailAsks.append({asset.id, side});
        co_await _gate.wait();
        // An asset has a thumbnail if it has an image or a duration; with a duration alone the
        // image is a null QImage.
        if (!thumbnails.contains(asset.id) && !durations.contains(asset.id))
            co_return std::nullopt;
        PhotoThumbnail thumb{thumbnails.value(asset.id), std::nullopt};
        if (durations.contains(asset.id))
            thumb.durationMs = durations.value(asset.id);
        co_return thumb;
    }

    QCoro::Task<std::optional<QImage>> fullImage(PhotoAsset asset, QSize bound) override
    {
        Q_UNUSED(bound);
        fullImageAsks.append(asset.id);
        co_await _gate.wait();
        if (!fullImages.contains(asset.id))
            co_return std::nullopt;
        co_return fullImages.value(asset.id);
    }

    QCoro::Task<std::optional<QString>> sourceFile(PhotoAsset asset) override
    {
        sourceFileAsks.append(asset.id);
        co_await _gate.wait();
        if (!files.contains(asset.id))
            co_return std::nullopt;
        co_return files.value(asset.id);
    }

    QCoro::Task<QString> titleOf(PhotoAsset asset) override
    {
        asked.append(asset.id);
        // There is no gate wait here, so a held test still gets titles; a missing id gives an
        // empty string.
        co_return titles.value(asset.id);
    }

    void openSettings() override { ++settingsOpened; }

    void hold() { _gate.hold(); }
    void release() { _gate.release(); }

    PhotoAccess access = PhotoAccess::authorized;
    bool noCollection = false;
    QList<PhotoAsset> assets;
    QHash<QString, QImage> thumbnails;
    QHash<QString, qint64> durations;
    QHash<QString, QImage> fullImages;
    QHash<QString, QString> files;
    QHash<QString, QString> titles;

    int accessRequests = 0;
    int settingsOpened = 0;
    struct PageAsk
    {
        QString collection;
        int page;
        int size;
    };
    QList<PageAsk> pages;
    QList<std::pair<QString, int>> thumbnailAsks;
    QStringList fullImageAsks;
    QStringList sourceFileAsks;
    // Ids whose title was asked for.
    QStringList asked;

private:
    ScriptedGate _gate;
};
