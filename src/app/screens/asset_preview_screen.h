#pragma once

#include "drag_select/drag_key_set.h"
#include "platform/gui/photo_library.h"
#include "preview/preview_request.h"
#include "preview/video_player.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class PreviewItem;
class PreviewPager;
class QAbstractButton;
class QLabel;
class SelectionStrip;

// The full-screen preview of the recent media tab's photos and videos, on black: a pager with
// one page per asset (swipe, arrow keys), zoomable photos, videos that play, the item's selection
// button in the bar and, while the item on screen is selected, a strip of every selected item.
// Each toggle goes back to the tab at once through `onToggle`; closing returns nothing.
class AssetPreviewScreen : public QWidget
{
    Q_OBJECT
public:
    using ToggleCallback = std::function<void(const QString &assetId)>;

    // `assets` never empty; `selectedIds` in selection order. Videos play in players made by
    // `makePlayer` (QtMultimedia's by default).
    AssetPreviewScreen(PhotoLibrary &library, QList<PhotoAsset> assets, int initialIndex,
                       const QStringList &selectedIds, ToggleCallback onToggle,
                       VideoPlayerFactory makePlayer = createMediaVideoPlayer, QWidget *parent = nullptr);
    ~AssetPreviewScreen() override;

    int currentIndex() const { return _currentIndex; }
    QStringList selectedIds() const { return _selectedIds.keys(); }
    PreviewPager *pager() const { return _pageCtrl; }
    SelectionStrip *strip() const { return _strip; }
    // The page on screen.
    PreviewItem *currentItem() const;
    // The largest size asked of the library for a full-resolution photo.
    QSize fullImageBound() const { return _fullBound; }

protected:
    void changeEvent(QEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    ImageRequest _getBytes(const PhotoAsset &asset);
    ThumbRequest _getThumb(const PhotoAsset &asset);
    void _precacheAround(int index);
    void _onPageChanged(int index);
    void _toggleCurrent();
    void _jumpToAssetId(const QString &id);
    PreviewItem *_buildPage(int index, bool isCurrent, QWidget *parent);
    QWidget *_appBar();
    void _refresh();
    void _layout();
    void _close();
    QSize _boundFor() const;

    PhotoLibrary &_library;
    const QList<PhotoAsset> _assets;
    ToggleCallback _onToggle;
    VideoPlayerFactory _makePlayer;
    int _currentIndex;
    DragKeySet _selectedIds;
    QHash<QString, PhotoAsset> _assetById;
    QHash<QString, ImageRequest> _bytesCache;
    QHash<QString, ThumbRequest> _thumbCache;
    QSize _fullBound;

    PreviewPager *_pageCtrl = nullptr;
    QWidget *_bar = nullptr;
    QLabel *_counter = nullptr;
    QAbstractButton *_selectButton = nullptr;
    QWidget *_bottomArea = nullptr;
    SelectionStrip *_strip = nullptr;
    // The bottom area's height, animated between nothing and the strip's height.
    qreal _bottomHeight = 0;
    QVariantAnimation _bottomAnim;
};
