/*
 * Draws a plain-text label's text itself, elided to the contents width. The label can then shrink
 * to no width at all, while text() still holds every character.
 */
#include "components/elided_label.h"

#include <QPainter>
#include <QStyle>

ElidedLabel::ElidedLabel(QWidget *parent)
    : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
}

// A zero minimum width lets layouts squeeze the label; the height stays QLabel's.
QSize ElidedLabel::minimumSizeHint() const { return {0, QLabel::minimumSizeHint().height()}; }

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    // The painter takes the text's own direction, so the ellipsis lands at the end of the text as
    // it reads.
    p.setLayoutDirection(text().isRightToLeft() ? Qt::RightToLeft : Qt::LeftToRight);
    const QRect r = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), Qt::ElideRight, r.width());
    // The alignment follows the widget's layout direction, and AlignAbsolute keeps Qt from
    // mirroring it a second time.
    const Qt::Alignment edge = layoutDirection() == Qt::RightToLeft ? Qt::AlignRight : Qt::AlignLeft;
    style()->drawItemText(&p, r, int(edge | Qt::AlignAbsolute | Qt::AlignVCenter), palette(), isEnabled(), shown,
                          foregroundRole());
}
