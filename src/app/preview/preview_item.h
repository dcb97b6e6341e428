#pragma once

#include "platform/gui/photo_library.h"
#include "preview/preview_request.h"
#include "preview/video_player.h"

#include <QPointF>
#include <QWidget>

#include <optional>

class ImagePreviewItem;
class VideoPreviewItem;

// One page of the preview: a photo or a video, in a view that shows all of it at first. Photos
// zoom (wheel, pinch) from that contained scale up to three times the scale at which they cover
// the page, and pan while zoomed; videos do not zoom. Presses it does not need (anything but a
// pan of a zoomed photo) go on to the pager.
class PreviewItem : public QWidget
{
    Q_OBJECT
public:
    PreviewItem(PhotoLibrary &library, const PhotoAsset &asset, ImageRequest full, ThumbRequest thumb, bool isCurrent,
                const VideoPlayerFactory &makePlayer, QWidget *parent = nullptr);

    const PhotoAsset &asset() const { return _asset; }
    bool isVideo() const { return _video != nullptr; }
    bool isCurrent() const { return _isCurrent; }
    void setCurrent(bool current);
    // A click on the page that was not a drag: plays or pauses a video.
    void tap();

    ImagePreviewItem *image() const { return _image; }
    VideoPreviewItem *video() const { return _video; }

    // Scales in page pixels per picture pixel; all 1 until the picture's size is known.
    qreal scale() const;
    qreal minScale() const;
    qreal maxScale() const;
    bool isZoomed() const;
    // Zooms by `factor` about `centre` (page coordinates), within the limits.
    void zoomBy(qreal factor, const QPointF &centre);
    void resetZoom();

protected:
    bool event(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    QSize _naturalSize() const;
    qreal _containScale() const;
    qreal _maxZoom() const;
    void _clampPan();
    void _layoutContent();

    PhotoAsset _asset;
    bool _isCurrent;
    ImagePreviewItem *_image = nullptr;
    VideoPreviewItem *_video = nullptr;
    // Zoom as a multiple of the contained scale, and the picture's centre off the page's centre.
    qreal _zoom = 1.0;
    QPointF _pan;
    std::optional<QPointF> _panFrom;
};
