#pragma once

#include "platform/gui/photo_library.h"
#include "preview/preview_request.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>

class StripTile;

// The bar along the bottom of the preview with a small thumbnail of every selected item, in
// selection order; the tile of the item on screen has a green border, and a click on a tile
// calls `onTap` with its id. It keeps the item on screen in view.
class SelectionStrip : public QWidget
{
    Q_OBJECT
public:
    static constexpr int barHeight = 80;
    static constexpr int tileSide = 60;
    // A tile and the space on either side of it.
    static constexpr int tilePitch = 68;
    static constexpr int listPadding = 8;
    static constexpr int thumbSide = 120;

    SelectionStrip(PhotoLibrary &library, const QHash<QString, PhotoAsset> &assetById,
                   std::function<void(const QString &)> onTap, QWidget *parent = nullptr);

    // A new strip: the selected ids in order and the id on screen. When the id on screen changed,
    // the strip scrolls to it once the new tiles are laid out.
    void setStrip(const QStringList &ids, const QString &currentId);
    const QStringList &ids() const { return _ids; }
    const QString &currentId() const { return _currentId; }

    // The tile of `id`, if it has one.
    QWidget *tile(const QString &id) const;
    qreal scrollOffset() const { return _offset; }
    qreal maxScrollOffset() const;
    bool isScrolling() const { return _scrollCtrl.state() == QAbstractAnimation::Running; }

    // Brings the current tile into the middle of the list when it is not fully in view; at once
    // with `jump`, else over 220 ms.
    void _scrollToCurrent(bool jump = false);

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void changeEvent(QEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    void _rebuildTiles();
    void _setOffset(qreal offset);
    void _placeTiles();
    ThumbRequest _thumb(const PhotoAsset &asset);

    PhotoLibrary &_library;
    const QHash<QString, PhotoAsset> &_assetById;
    std::function<void(const QString &)> _onTap;
    QStringList _ids;
    QString _currentId;
    QList<StripTile *> _tiles;
    QHash<QString, ThumbRequest> _thumbs;
    bool _hasStrip = false;
    bool _laidOut = false;
    // The list's scroll position, and its animation when it scrolls by itself.
    qreal _offset = 0;
    QVariantAnimation _scrollCtrl;
};
