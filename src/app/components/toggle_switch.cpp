/*
 * Paints the switch in a fixed 48 by 28 box; QAbstractButton does the toggling and key handling,
 * and paintEvent only reads isChecked, focus and layout direction.
 */
#include "components/toggle_switch.h"

#include "theme/theme_data.h"

#include <QPainter>

ToggleSwitch::ToggleSwitch(QWidget *parent)
    : QAbstractButton(parent)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setFixedSize(sizeHint());
}

void ToggleSwitch::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const bool on = isChecked();
    const QColor accent = QColor::fromRgba(AppColors::accent);
    QColor track = on ? accent : QColor::fromRgba(AppColors::borderStrong);
    // When on, the track is the accent at alpha 110 under a solid accent thumb.
    if (on)
        track.setAlpha(110);
    p.setPen(Qt::NoPen);
    p.setBrush(track);
    p.drawRoundedRect(QRectF(4, 7, 40, 14), 7, 7);

    // On in left-to-right, or off in right-to-left, puts the thumb at x 34, the track's far end;
    // otherwise it sits at 14.
    const bool atEnd = on != (layoutDirection() == Qt::RightToLeft);
    const QPointF centre(atEnd ? 34 : 14, 14);
    if (hasFocus()) {
        QColor halo = accent;
        halo.setAlpha(40);
        p.setBrush(halo);
        p.drawEllipse(centre, 14, 14);
    }
    p.setPen(on ? Qt::NoPen : QPen(QColor::fromRgba(AppColors::borderStrong), 1));
    p.setBrush(on ? accent : QColor::fromRgba(AppColors::surface));
    p.drawEllipse(centre, 10, 10);
}
