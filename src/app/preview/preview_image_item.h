#pragma once

#include "preview/preview_request.h"

#include <QImage>
#include <QWidget>

class Spinner;

// The largest rectangle of the picture's proportions inside `box`, centred in it.
QRectF fittedInside(const QSize &picture, const QRectF &box);
// The white spinner a preview page shows while its picture is missing.
Spinner *previewSpinner(QWidget *page);

// What a photo's page shows: the large thumbnail, and the full-resolution picture over it once it
// has arrived; a white spinner while the thumbnail is missing. Both pictures are fitted into the
// widget, which the page sizes and moves to zoom and pan.
class ImagePreviewItem : public QWidget
{
    Q_OBJECT
public:
    ImagePreviewItem(ImageRequest full, ThumbRequest thumb, QWidget *parent = nullptr);

    // The picture's size in pixels (the full one once it is in, else the thumbnail); invalid
    // while neither has arrived.
    QSize naturalSize() const;
    bool hasThumbnail() const { return !_thumb.isNull(); }
    bool hasFullImage() const { return !_full.isNull(); }

signals:
    // A picture arrived.
    void contentChanged();

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void _refresh();

    QImage _thumb;
    QImage _full;
    Spinner *_spinner;
};
