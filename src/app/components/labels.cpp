/*
 * Builds the two small label kinds. One is an icon label fixed to a square of the glyph's size.
 * The other is a plain-text label tagged with a textRole property that style sheets can match.
 */
#include "components/labels.h"

#include <QColor>
#include <QLabel>

QLabel *iconLabel(MaterialIcons::Glyph glyph, int size, QRgb colour, QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setFixedSize(size, size);
    // parent must not be null: its pixel ratio and layout direction are read to draw the glyph.
    label->setPixmap(MaterialIcons::pixmap(glyph, size, QColor::fromRgba(colour), parent->devicePixelRatioF(),
                                           parent->layoutDirection()));
    return label;
}

QLabel *textLabel(const QString &role, QWidget *parent, const QString &name)
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setProperty("textRole", role);
    label->setTextFormat(Qt::PlainText);
    return label;
}
