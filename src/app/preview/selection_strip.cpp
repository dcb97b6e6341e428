/*
 * Shows the selected items as a horizontal row of `StripTile` children on a translucent bar,
 * scrolled by `_offset`. `setStrip` rebuilds the tiles when the ids change, marks the current
 * tile, re-clamps the offset and, on later calls, schedules a scroll to the current tile.
 * `_placeTiles` places known tiles one `tilePitch` apart after `listPadding`, mirrored in right to
 * left. It also asks for thumbnails lazily, as tiles come near the view, through `_thumb`, which
 * caches one shared request per asset id. Wheel scrolling is immediate, other scrolls animate
 * through `_scrollCtrl`, and the first non-zero width jumps straight to the current tile.
 */
#include "preview/selection_strip.h"

#include <QEasingCurve>
#include <QEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <utility>

namespace {

constexpr QRgb selectedGreen = 0xFF22C55E;
constexpr QRgb placeholderGrey = 0xFF3F3F46;
constexpr int tileRadius = 8;
constexpr int scrollMs = 220;

QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    // A cubic Bézier with control points (0, 0) and (0.58, 1), the same curve as CSS `ease-out`.
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

} // namespace

// One selected item: its small thumbnail cropped to a rounded square, dark grey until it arrives.
// An id the preview does not know gets a tile of no size.
class StripTile : public QWidget
{
public:
    // An unknown id gets a 0×0 tile with no cursor that ignores clicks.
    StripTile(const QString &id, bool known, std::function<void()> onClick, QWidget *parent)
        : QWidget(parent)
        , _known(known)
        , _onClick(std::move(onClick))
    {
        setObjectName(QStringLiteral("stripTile"));
        setProperty("assetId", id);
        const int side = known ? SelectionStrip::tileSide : 0;
        setFixedSize(side, side);
        if (known)
            setCursor(Qt::PointingHandCursor);
    }

    bool isKnown() const { return _known; }
    bool isCurrent() const { return _current; }
    bool hasImage() const { return !_image.isNull(); }
    // Whether its thumbnail has been asked for.
    bool asked = false;
    void setImage(const QImage &image)
    {
        _image = image;
        update();
    }
    void setCurrent(bool current)
    {
        if (current == _current)
            return;
        _current = current;
        setProperty("current", current);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        if (!_known)
            return;
        QPainter p(this);
        p.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        const QRectF box = rect();
        QPainterPath clip;
        clip.addRoundedRect(box, tileRadius, tileRadius);
        p.setClipPath(clip);
        if (_image.isNull()) {
            p.fillRect(box, QColor::fromRgba(placeholderGrey));
        } else {
            // Cropped to fill the square.
            const QSizeF s = QSizeF(_image.size()).scaled(box.size(), Qt::KeepAspectRatioByExpanding);
            p.drawImage(QRectF(box.center() - QPointF(s.width() / 2, s.height() / 2), s), _image);
        }
        if (_current) {
            // The border is drawn outside the clip, inset by 1 px so the 2 px pen stays inside the
            // tile.
            p.setClipping(false);
            p.setPen(QPen(QColor::fromRgba(selectedGreen), 2));
            p.setBrush(Qt::NoBrush);
            p.drawRoundedRect(box.adjusted(1, 1, -1, -1), tileRadius - 1, tileRadius - 1);
        }
    }
    // Unknown tiles leave the press unaccepted, so it reaches the strip.
    void mousePressEvent(QMouseEvent *event) override { event->setAccepted(_known); }
    void mouseReleaseEvent(QMouseEvent *event) override
    {
        // A click counts only if it is released inside the tile.
        if (_known && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint()))
            _onClick();
    }

private:
    bool _known;
    bool _current = false;
    std::function<void()> _onClick;
    QImage _image;
};

SelectionStrip::SelectionStrip(PhotoLibrary &library, const QHash<QString, PhotoAsset> &assetById,
                               std::function<void(const QString &)> onTap, QWidget *parent)
    : QWidget(parent)
    , _library(library)
    , _assetById(assetById)
    , _onTap(std::move(onTap))
{
    setObjectName(QStringLiteral("selectionStrip"));
    setFixedHeight(barHeight);
    _scrollCtrl.setDuration(scrollMs);
    _scrollCtrl.setEasingCurve(easeOut());
    connect(&_scrollCtrl, &QVariantAnimation::valueChanged, this,
            [this](const QVariant &value) { _setOffset(value.toReal()); });
}

void SelectionStrip::setStrip(const QStringList &ids, const QString &currentId)
{
    // `first` is true only on the first call.
    const bool first = !std::exchange(_hasStrip, true);
    // A tile count that no longer matches the ids also forces a rebuild.
    if (ids != _ids || _tiles.size() != ids.size()) {
        _ids = ids;
        _rebuildTiles();
    }
    const bool moved = currentId != _currentId;
    _currentId = currentId;
    for (StripTile *tile : std::as_const(_tiles))
        tile->setCurrent(tile->property("assetId").toString() == _currentId);
    // Re-clamps the offset to the new list and places every tile.
    _setOffset(_offset);
    // On the first call, `resizeEvent` does the positioning, jumping to the current tile once a
    // width exists.
    if (moved && !first) {
        // Once the new tiles are in place.
        QTimer::singleShot(0, this, [this] { _scrollToCurrent(false); });
    }
}

QWidget *SelectionStrip::tile(const QString &id) const
{
    for (StripTile *tile : _tiles) {
        if (tile->property("assetId").toString() == id)
            return tile;
    }
    return nullptr;
}

void SelectionStrip::_rebuildTiles()
{
    // Pending thumbnail callbacks use the deleted tiles as their context, so they are dropped.
    qDeleteAll(_tiles);
    _tiles.clear();
    for (const QString &id : std::as_const(_ids)) {
        auto *tile = new StripTile(
            id, _assetById.contains(id), [this, id] { _onTap(id); }, this);
        _tiles.append(tile);
        tile->show();
    }
    // setStrip places them, once the offset is clamped to the new list.
}

qreal SelectionStrip::maxScrollOffset() const
{
    qsizetype known = 0;
    for (const StripTile *tile : _tiles)
        known += tile->isKnown() ? 1 : 0;
    // Only known tiles take up space. For example, 10 known tiles in a 400 px strip give 16 + 680
    // - 400 = 296; a list that fits gives 0.
    return std::max(0.0, qreal(2 * listPadding + known * tilePitch - width()));
}

void SelectionStrip::_setOffset(qreal offset)
{
    // Every offset lands in 0..max, so an empty or fitting list always sits at 0.
    _offset = std::clamp(offset, 0.0, maxScrollOffset());
    _placeTiles();
}

void SelectionStrip::_placeTiles()
{
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    // The visible area widened by one pitch on each side, so the next tiles load slightly before
    // they appear.
    const QRect near = rect().adjusted(-tilePitch, 0, tilePitch, 0);
    qreal x = listPadding;
    for (StripTile *tile : std::as_const(_tiles)) {
        if (!tile->isKnown()) {
            // Unknown tiles have no size and do not advance `x`, so they take no room in the row.
            tile->move(qRound(x - _offset), barHeight / 2);
            continue;
        }
        const qreal left = x + (tilePitch - tileSide) / 2 - _offset;
        // Each tile is centred in its pitch, (68 - 60) / 2 = 4 px in. In right to left it is
        // mirrored: in a 400 px strip, left 12 becomes 400 - 12 - 60 = 328.
        const int visualX = rtl ? qRound(width() - left - tileSide) : qRound(left);
        tile->move(visualX, (barHeight - tileSide) / 2);
        x += tilePitch;
        // Thumbnails load as their tiles come near the visible part of the list.
        if (isVisible() && !tile->asked && tile->geometry().intersects(near)) {
            tile->asked = true;
            const QString id = tile->property("assetId").toString();
            // The tile is the callback's context, so a tile deleted by a rebuild never receives
            // its image.
            _thumb(_assetById.value(id))->whenFinished(tile, [tile](const std::optional<PhotoThumbnail> &t) {
                if (t && !t->image.isNull())
                    tile->setImage(t->image);
            });
        }
    }
}

ThumbRequest SelectionStrip::_thumb(const PhotoAsset &asset)
{
    // One request per asset id, kept across rebuilds, so a rebuilt tile gets an already finished
    // result at once.
    auto it = _thumbs.find(asset.id);
    if (it == _thumbs.end())
        it = _thumbs.insert(asset.id, PreviewRequest<PhotoThumbnail>::start(_library.thumbnail(asset, thumbSide)));
    return it.value();
}

void SelectionStrip::_scrollToCurrent(bool jump)
{
    // Does nothing before the first non-zero width; `resizeEvent` calls it again then.
    if (!_laidOut || width() <= 0)
        return;
    const qsizetype k = _ids.indexOf(_currentId);
    if (k < 0)
        return;
    // For example, k = 5 gives left = 340; in a 400 px strip, the target is then 340 - 170 = 170
    // before clamping.
    const qreal left = qreal(k) * tilePitch;
    const qreal visible = width();
    // A tile already fully in view does not scroll.
    if (left >= _offset && left + tileSide <= _offset + visible)
        return;
    const qreal target = std::clamp(left - (visible - tileSide) / 2, 0.0, maxScrollOffset());
    _scrollCtrl.stop();
    if (jump) {
        _setOffset(target);
        return;
    }
    _scrollCtrl.setStartValue(_offset);
    _scrollCtrl.setEndValue(target);
    _scrollCtrl.start();
}

void SelectionStrip::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), QColor(0, 0, 0, qRound(255 * 0.55)));
}

void SelectionStrip::resizeEvent(QResizeEvent *)
{
    _setOffset(_offset);
    // The first non-zero width jumps to the current tile without animating.
    if (!_laidOut && width() > 0) {
        _laidOut = true;
        _scrollToCurrent(true);
    }
}

void SelectionStrip::showEvent(QShowEvent *event)
{
    // Tiles that came near the view while the strip was hidden ask for their thumbnails now.
    _placeTiles();
    QWidget::showEvent(event);
}

void SelectionStrip::changeEvent(QEvent *event)
{
    // Right to left mirrors every tile's x.
    if (event->type() == QEvent::LayoutDirectionChange)
        _placeTiles();
    QWidget::changeEvent(event);
}

void SelectionStrip::wheelEvent(QWheelEvent *event)
{
    const QPoint delta = event->angleDelta();
    // The larger of the two axes wins. Each 120 units, one standard wheel notch, scroll one
    // `tilePitch`, so a delta of 240 moves the offset back by 136.
    const int steps = std::abs(delta.y()) >= std::abs(delta.x()) ? delta.y() : delta.x();
    // When there is nothing to scroll, the wheel event goes on to the parent.
    if (steps == 0 || maxScrollOffset() <= 0) {
        event->ignore();
        return;
    }
    _scrollCtrl.stop();
    _setOffset(_offset - steps / 120.0 * tilePitch);
}
