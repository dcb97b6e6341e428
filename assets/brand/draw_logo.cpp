// Draws logo.png, the brand mark of the download page, on a 120-unit canvas scaled to the
// requested size: ferrybox-draw-logo OUT.png [SIZE]
#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fputs("usage: ferrybox-draw-logo OUT.png [SIZE]\n", stderr);
        return 2;
    }
    const int size = args.size() > 2 ? args[2].toInt() : 240;
    if (size < 16 || size > 4096) {
        std::fputs("SIZE must be between 16 and 4096\n", stderr);
        return 2;
    }

    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(size / 120.0, size / 120.0);

    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x0E, 0xA5, 0xE9));
    p.drawRoundedRect(QRectF(0, 0, 120, 120), 28, 28);

    const QRectF ring(30, 30, 60, 60); // radius 30 around the centre
    QColor faint(Qt::white);
    faint.setAlphaF(0.35);
    p.setBrush(Qt::NoBrush);
    p.setPen(QPen(faint, 6));
    p.drawEllipse(ring);

    // From the top, clockwise, three quarters round to the left side.
    p.setPen(QPen(Qt::white, 6, Qt::SolidLine, Qt::RoundCap));
    p.drawArc(ring, 90 * 16, -270 * 16);

    QPen arrow(Qt::white, 7, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    p.setPen(arrow);
    p.drawLine(QPointF(60, 44), QPointF(60, 72));
    const QPointF head[] = {{49, 61}, {60, 73}, {71, 61}};
    p.drawPolyline(head, 3);
    p.end();

    if (!image.save(args[1], "PNG")) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(args[1]));
        return 1;
    }
    return 0;
}
