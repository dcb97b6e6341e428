/*
 * One page of the preview pager, holding either a video item or an image item; only photos zoom
 * and pan. _zoom is a multiple of the contain scale, where 1 means the whole picture fits. _pan is
 * the offset of the picture's centre from the page's centre. _layoutContent clamps both values and
 * derives the child's geometry from them. Pinch gestures, native zoom gestures and the wheel all
 * go through zoomBy, and a left-button drag pans only while the picture is zoomed. Otherwise mouse
 * presses are ignored so the parent can use them. A video always fills the page and receives tap
 * and current-state changes.
 */
#include "preview/preview_item.h"

#include "preview/preview_image_item.h"
#include "preview/preview_video_item.h"

#include <QGestureEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPinchGesture>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace {

// Three times the scale at which the picture covers the page.
constexpr qreal coverMultiple = 3.0;
// One notch of a mouse wheel (120) zooms by about 20 %.
constexpr qreal wheelBase = 1.0015;
// Upper bound in pixels for the zoomed picture's longer side, used by _maxZoom.
constexpr int largestSide = 1 << 20;

} // namespace

PreviewItem::PreviewItem(PhotoLibrary &library, const PhotoAsset &asset, ImageRequest full, ThumbRequest thumb,
                         bool isCurrent, const VideoPlayerFactory &makePlayer, QWidget *parent)
    : QWidget(parent)
    , _asset(asset)
    , _isCurrent(isCurrent)
{
    setObjectName(QStringLiteral("previewItem"));
    setProperty("assetId", asset.id);
    if (asset.type == PhotoAsset::Type::video) {
        _video = new VideoPreviewItem(library, asset, std::move(thumb), isCurrent, makePlayer, this);
    } else {
        _image = new ImagePreviewItem(std::move(full), std::move(thumb), this);
        // A picture that arrives changes the natural size, so the layout is redone.
        connect(_image, &ImagePreviewItem::contentChanged, this, &PreviewItem::_layoutContent);
        // Two fingers pinch; one finger comes on as a mouse and turns the page.
        setAttribute(Qt::WA_AcceptTouchEvents);
        grabGesture(Qt::PinchGesture);
    }
    // Runs even before any picture is in; with no natural size the child simply fills the page.
    _layoutContent();
}

void PreviewItem::setCurrent(bool current)
{
    if (current == _isCurrent)
        return;
    _isCurrent = current;
    // A page that comes back starts whole again.
    if (!current)
        resetZoom();
    if (_video)
        _video->setCurrent(current);
}

void PreviewItem::tap()
{
    if (_video)
        _video->togglePlayback();
}

QSize PreviewItem::_naturalSize() const { return _image ? _image->naturalSize() : _video->naturalSize(); }

qreal PreviewItem::_containScale() const
{
    const QSize n = _naturalSize();
    // Falls back to 1 before a picture has arrived or while the page has no size, which avoids
    // dividing by zero.
    if (n.isEmpty() || width() <= 0 || height() <= 0)
        return 1.0;
    // A 4000×3000 photo on a 400×800 page gives min(0.1, 0.267) = 0.1, so the width fits.
    return std::min(qreal(width()) / n.width(), qreal(height()) / n.height());
}

qreal PreviewItem::_maxZoom() const
{
    const QSize n = _naturalSize();
    // Videos, and photos still without a picture, get a maximum zoom of 1.
    if (!_image || n.isEmpty() || width() <= 0 || height() <= 0)
        return 1.0;
    const qreal contain = _containScale();
    const qreal cover = std::max(qreal(width()) / n.width(), qreal(height()) / n.height());
    // A picture of extreme proportions stays within what a widget can be.
    const qreal widest = qreal(largestSide) / (std::max(n.width(), n.height()) * contain);
    // Same photo: cover = 0.267, so 3 × 0.267 / 0.1 = 8; widest = 1048576 / (4000 × 0.1) ≈ 2621;
    // the maximum zoom is 8.
    return std::max(1.0, std::min(coverMultiple * cover / contain, widest));
}

qreal PreviewItem::scale() const { return _containScale() * _zoom; }
qreal PreviewItem::minScale() const { return _containScale(); }
qreal PreviewItem::maxScale() const { return _containScale() * _maxZoom(); }
// The tolerance keeps floating-point leftovers from counting as zoomed.
bool PreviewItem::isZoomed() const { return _zoom > 1.0 + 1e-6; }

void PreviewItem::zoomBy(qreal factor, const QPointF &centre)
{
    // !(factor > 0) also rejects NaN.
    if (!_image || _naturalSize().isEmpty() || !(factor > 0))
        return;
    const qreal zoom = std::clamp(_zoom * factor, 1.0, _maxZoom());
    const qreal ratio = zoom / _zoom;
    // Keep the point under `centre` where it is.
    const QPointF fromMiddle = centre - QRectF(rect()).center();
    // The pan is scaled about the touch point. With ratio 2, centre 100 px right of the middle and
    // pan 0, the new pan is 100 − 100 × 2 = −100, so that point stays under the finger.
    _pan = fromMiddle - (fromMiddle - _pan) * ratio;
    _zoom = zoom;
    _layoutContent();
}

void PreviewItem::resetZoom()
{
    _zoom = 1.0;
    _pan = QPointF();
    // Ends any drag in progress, so later moves are ignored.
    _panFrom.reset();
    _layoutContent();
}

void PreviewItem::_clampPan()
{
    const QSizeF shown = QSizeF(_naturalSize()) * scale();
    // Panning reaches only as far as the picture overhangs the page on that axis; a smaller
    // picture stays centred. A 1600 px wide picture on a 400 px page allows ±600.
    const qreal spareX = std::max(0.0, (shown.width() - width()) / 2);
    const qreal spareY = std::max(0.0, (shown.height() - height()) / 2);
    _pan.setX(std::clamp(_pan.x(), -spareX, spareX));
    _pan.setY(std::clamp(_pan.y(), -spareY, spareY));
}

void PreviewItem::_layoutContent()
{
    QWidget *content = _image ? static_cast<QWidget *>(_image) : _video;
    const QSize n = _naturalSize();
    if (!_image || n.isEmpty()) {
        content->setGeometry(rect());
        return;
    }
    // Re-clamped because a resize or a newly arrived picture can change the contain scale and the
    // maximum zoom.
    _zoom = std::clamp(_zoom, 1.0, _maxZoom());
    _clampPan();
    const QSizeF shown = QSizeF(n) * scale();
    const QPointF middle = QRectF(rect()).center() + _pan;
    // toAlignedRect rounds outward to whole pixels.
    content->setGeometry(QRectF(middle - QPointF(shown.width() / 2, shown.height() / 2), shown).toAlignedRect());
}

void PreviewItem::resizeEvent(QResizeEvent *) { _layoutContent(); }

bool PreviewItem::event(QEvent *event)
{
    if (event->type() == QEvent::Gesture && _image) {
        auto *gesture = static_cast<QGestureEvent *>(event);
        if (auto *pinch = static_cast<QPinchGesture *>(gesture->gesture(Qt::PinchGesture))) {
            if (pinch->changeFlags() & QPinchGesture::ScaleFactorChanged)
                zoomBy(pinch->scaleFactor(), mapFromGlobal(pinch->centerPoint()));
            // The pinch is consumed even when only its centre moved.
            gesture->accept(pinch);
            return true;
        }
    }
    if (event->type() == QEvent::NativeGesture && _image) {
        auto *native = static_cast<QNativeGestureEvent *>(event);
        if (native->gestureType() == Qt::ZoomNativeGesture) {
            // The native value is taken as a relative change, so 1 + value is the factor.
            zoomBy(1.0 + native->value(), native->position());
            return true;
        }
    }
    return QWidget::event(event);
}

void PreviewItem::wheelEvent(QWheelEvent *event)
{
    // The wheel zooms photos, with or without Ctrl: pages turn by dragging and the arrow keys.
    const int delta = event->angleDelta().y();
    // Ignored wheel events travel on to the parent.
    if (!_image || delta == 0 || _naturalSize().isEmpty()) {
        event->ignore();
        return;
    }
    // One notch is 1.0015^120 ≈ 1.197; a notch the other way divides by it.
    zoomBy(std::pow(wheelBase, delta), event->position());
    event->accept();
}

void PreviewItem::mousePressEvent(QMouseEvent *event)
{
    if (event->button() != Qt::LeftButton || !isZoomed()) {
        event->ignore(); // the pager's swipe
        return;
    }
    // The last pointer position; each move pans by the difference from it.
    _panFrom = event->position();
    setCursor(Qt::ClosedHandCursor);
}

void PreviewItem::mouseMoveEvent(QMouseEvent *event)
{
    if (!_panFrom) {
        event->ignore();
        return;
    }
    // _layoutContent clamps the pan afterwards, so dragging past an edge stops there.
    _pan += event->position() - *_panFrom;
    _panFrom = event->position();
    _layoutContent();
}

void PreviewItem::mouseReleaseEvent(QMouseEvent *event)
{
    // A release without a drag started here goes to the parent.
    if (!_panFrom) {
        event->ignore();
        return;
    }
    _panFrom.reset();
    unsetCursor();
}
