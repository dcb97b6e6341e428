/*
 * Draws an arc whose angle and length come from elapsed time alone. A 16 ms timer, running only
 * between show and hide, does nothing but ask for repaints. A late frame therefore shows where the
 * arc should be by then, and the motion does not slow down.
 */
#include "components/spinner.h"

#include "theme/theme_data.h"

#include <QPainter>
#include <QVBoxLayout>

#include <cmath>

Spinner::Spinner(int diameter, qreal stroke, QWidget *parent)
    : QWidget(parent)
    , _stroke(stroke)
{
    setFixedSize(diameter, diameter);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    _tick.setInterval(16);
    connect(&_tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
}

void Spinner::setColor(const QColor &color)
{
    _color = color;
    update();
}

void Spinner::showEvent(QShowEvent *event)
{
    // The clock restarts on each show, so the arc begins from its resting pose.
    _clock.start();
    _tick.start();
    QWidget::showEvent(event);
}

void Spinner::hideEvent(QHideEvent *event)
{
    _tick.stop();
    QWidget::hideEvent(event);
}

void Spinner::paintEvent(QPaintEvent *)
{
    const qreal t = _clock.isValid() ? qreal(_clock.elapsed()) : 0.0;
    // A full turn takes 1568 ms. breath rises from 0 to 1 and back every 1333 ms, so the sweep
    // runs from 20 to 270 degrees and reaches 270 at 666.5 ms.
    const qreal turn = std::fmod(t / 1568.0, 1.0) * 360.0;
    const qreal breath = 0.5 - 0.5 * std::cos(2 * M_PI * std::fmod(t / 1333.0, 1.0));
    const qreal sweep = 20 + 250 * breath;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPen pen(_color.isValid() ? _color : QColor::fromRgba(AppColors::accent), _stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    const qreal inset = _stroke / 2 + 1;
    const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
    // drawArc counts sixteenths of a degree, and negative values go clockwise; adding breath × 180
    // to the start makes the head outrun the steady turn as the arc grows.
    p.drawArc(box, qRound(-(turn + breath * 180) * 16), qRound(-sweep * 16));
}

QWidget *spinnerPage(const QString &objectName, qreal stroke, QWidget *parent)
{
    auto *page = new QWidget(parent);
    page->setObjectName(objectName);
    auto *centre = new QVBoxLayout(page);
    centre->addWidget(new Spinner(36, stroke, page), 0, Qt::AlignCenter);
    return page;
}
