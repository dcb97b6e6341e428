/*
 * Gives a button its look entirely from the style sheet and its contents from a child layout. The
 * constructor turns on hover and styled-background drawing. paintEvent hands the whole widget to
 * the style's PE_Widget primitive. The size hints follow the layout once one is set.
 */
#include "components/card_button.h"

#include <QLayout>
#include <QPainter>
#include <QStyleOption>

CardButton::CardButton(QWidget *parent)
    : QAbstractButton(parent)
{
    setAttribute(Qt::WA_Hover);
    setAttribute(Qt::WA_StyledBackground);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
}

// Without a layout, the hint falls back to 200 by 64.
QSize CardButton::sizeHint() const { return layout() ? layout()->sizeHint() : QSize(200, 64); }

QSize CardButton::minimumSizeHint() const { return layout() ? layout()->minimumSize() : QSize(0, 0); }

void CardButton::paintEvent(QPaintEvent *)
{
    QStyleOption option;
    option.initFrom(this);
    QPainter p(this);
    style()->drawPrimitive(QStyle::PE_Widget, &option, &p, this);
}

// Any point in the widget's rectangle counts as a hit, corners included.
bool CardButton::hitButton(const QPoint &pos) const { return rect().contains(pos); }
