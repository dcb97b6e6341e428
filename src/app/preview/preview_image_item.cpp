/*
 * Shows one photo on a preview page. The constructor subscribes to the thumbnail and the
 * full-picture requests, and each arrival stores its image and calls _refresh, which sets the
 * spinner's visibility, repaints and emits contentChanged. paintEvent draws the full picture when
 * it is present and the thumbnail otherwise, fitted into the widget's own rectangle.
 */
#include "preview/preview_image_item.h"

#include "components/spinner.h"

#include <QPainter>

QRectF fittedInside(const QSize &picture, const QRectF &box)
{
    // Scales keeping proportions. For example, 4000×3000 into an 800×800 box gives 800×600, whose
    // top-left corner then lands at (0, 100) so that it is centred.
    const QSizeF s = QSizeF(picture).scaled(box.size(), Qt::KeepAspectRatio);
    return QRectF(box.center() - QPointF(s.width() / 2, s.height() / 2), s);
}

Spinner *previewSpinner(QWidget *page)
{
    auto *spinner = new Spinner(36, 3, page);
    spinner->setObjectName(QStringLiteral("previewSpinner"));
    spinner->setColor(Qt::white);
    return spinner;
}

ImagePreviewItem::ImagePreviewItem(ImageRequest full, ThumbRequest thumb, QWidget *parent)
    : QWidget(parent)
    , _spinner(previewSpinner(this))
{
    setObjectName(QStringLiteral("imagePreviewItem"));
    // Presses and drags fall through to the widget beneath, so this item never handles input
    // itself.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // A failed or null thumbnail is ignored, so the spinner stays up until the full picture
    // arrives.
    thumb->whenFinished(this, [this](const std::optional<PhotoThumbnail> &t) {
        if (t && !t->image.isNull()) {
            _thumb = t->image;
            _refresh();
        }
    });
    full->whenFinished(this, [this](const std::optional<QImage> &image) {
        if (image && !image->isNull()) {
            _full = *image;
            _refresh();
        }
    });
}

QSize ImagePreviewItem::naturalSize() const
{
    if (!_full.isNull())
        return _full.size();
    return _thumb.size();
}

void ImagePreviewItem::_refresh()
{
    // The full picture covers the spinner anyway.
    _spinner->setVisible(_thumb.isNull() && _full.isNull());
    update();
    emit contentChanged();
}

void ImagePreviewItem::resizeEvent(QResizeEvent *)
{
    _spinner->move((width() - _spinner->width()) / 2, (height() - _spinner->height()) / 2);
}

void ImagePreviewItem::paintEvent(QPaintEvent *)
{
    // The full picture takes precedence once it is in; nothing is drawn while both are null.
    const QImage &shown = _full.isNull() ? _thumb : _full;
    if (shown.isNull())
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    p.drawImage(fittedInside(shown.size(), rect()), shown);
}
