/*
 * Renders single glyphs of the bundled icon font into pixmaps and icons. family loads the font
 * once and caches its family name; pixmap turns the glyph's character into a text path, centres it
 * on a square canvas of device pixels, mirrors directional glyphs for right-to-left layouts, then
 * fills or strokes it; icon packs two such pixmaps, at ratios 1 and 2.
 */
#include "theme/material_icons.h"

#include <QFontDatabase>
#include <QPainter>
#include <QPainterPath>

using namespace Qt::StringLiterals;

namespace MaterialIcons {

QString family()
{
    // The initialiser runs once; if the font cannot be added, the returned id names no family, so
    // the empty name is cached and returned on every later call.
    static const QString loaded = [] {
        const int id = QFontDatabase::addApplicationFont(u":/fonts/MaterialIcons-Regular.ttf"_s);
        const QStringList families = QFontDatabase::applicationFontFamilies(id);
        return families.isEmpty() ? QString() : families.front();
    }();
    return loaded;
}

bool isDirectional(Glyph glyph)
{
    switch (glyph) {
    case Glyph::arrowBack:
    case Glyph::chevronLeft:
    case Glyph::chevronRight: return true;
    default: return false;
    }
}

QPixmap pixmap(Glyph glyph, int size, const QColor &color, qreal devicePixelRatio, Qt::LayoutDirection direction,
               Style style)
{
    // Drawing happens in device pixels: size 24 at ratio 2 gives a 48-pixel canvas, and the ratio
    // set on the result makes it lay out as 24 logical pixels again.
    const int device = qRound(size * devicePixelRatio);
    QPixmap out(device, device);
    out.fill(Qt::transparent);

    QFont font(family());
    font.setPixelSize(device);
    font.setStyleStrategy(QFont::NoFontMerging); // a missing glyph stays blank, not a tofu box

    const QString text(QChar(static_cast<char16_t>(glyph)));
    QPainterPath path;
    path.addText(0, 0, font, text);
    const QRectF box = path.boundingRect();
    // Material glyphs sit on a square em box; centre the drawn shape in it.
    path.translate(device / 2.0 - box.center().x(), device / 2.0 - box.center().y());
    if (direction == Qt::RightToLeft && isDirectional(glyph)) {
        QTransform mirror;
        mirror.translate(device, 0);
        mirror.scale(-1, 1);
        path = mirror.map(path);
    }

    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    if (style == Style::Outlined) {
        QPen pen(color, device / 14.0);
        pen.setJoinStyle(Qt::RoundJoin);
        p.setPen(pen);
        p.setBrush(Qt::NoBrush);
        // The stroke straddles the contour; shrink a little so it keeps inside the box.
        const qreal k = 1.0 - (device / 14.0) / device;
        p.translate(device / 2.0, device / 2.0);
        p.scale(k, k);
        p.translate(-device / 2.0, -device / 2.0);
    } else {
        p.setPen(Qt::NoPen);
        p.setBrush(color);
    }
    p.drawPath(path);
    p.end();
    out.setDevicePixelRatio(devicePixelRatio);
    return out;
}

QIcon icon(Glyph glyph, int size, const QColor &color, Qt::LayoutDirection direction, Style style)
{
    QIcon result;
    result.addPixmap(pixmap(glyph, size, color, 1.0, direction, style));
    result.addPixmap(pixmap(glyph, size, color, 2.0, direction, style));
    return result;
}

} // namespace MaterialIcons
