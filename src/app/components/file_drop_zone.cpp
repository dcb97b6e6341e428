/*
 * Wraps a screen in a drop target. The drag events check whether a drag carries local files, or
 * plain text when a text handler is set, and accept it only while the zone's page is current on
 * its router. _enter and _exit flip _dragging, show or hide the DropFrame child, and start or
 * pause the shared pulse animation; each pulse value repaints the frame. A drop is always offered
 * as a copy. It hands paths to the files handler, or text to the text handler when no paths came.
 */
#include "components/file_drop_zone.h"

#include "platform/gui/clipboard.h"
#include "routing/app_router.h"
#include "theme/theme_data.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QUrl>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// inset is the gap between the zone's edges and the frame box; radius is that box's corner radius.
constexpr int inset = 6;
constexpr qreal radius = 10;

// The frame over the screen while files are dragged: a border and a soft glow in the accent
// colour, both breathing with the pulse. It never takes pointer events.
class DropFrame : public QWidget
{
public:
    DropFrame(const QVariantAnimation *pulse, QWidget *parent)
        : QWidget(parent)
        , _pulse(pulse)
    {
        setObjectName(u"dropFrame"_s);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // v runs from 0 to 1 and back. At 0 the border is 3 wide at alpha 0.5; at 1 it is 5 wide
        // at alpha 0.8.
        const qreal v = _pulse->currentValue().toReal();
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        _paintGlow(p, box, v);

        QColor border = QColor::fromRgba(AppColors::accent);
        border.setAlphaF(0.5 + 0.3 * v);
        const qreal width = 3 + 2 * v;
        p.setPen(QPen(border, width));
        p.setBrush(Qt::NoBrush);
        // A pen is centred on its path, so the box and its corner radius shrink by half the pen
        // width to keep the whole stroke inside box.
        p.drawRoundedRect(box.adjusted(width / 2, width / 2, -width / 2, -width / 2), radius - width / 2,
                          radius - width / 2);
    }

private:
    // A box shadow of the frame's shape grown by the spread and blurred: the Gaussian falls off
    // across the shape's edge, so the screen takes a faint tint that fades towards the window's
    // border. Drawn as thin rings of constant alpha rather than by blurring an image each frame.
    static void _paintGlow(QPainter &p, const QRectF &box, qreal v)
    {
        const qreal opacity = 0.08 + 0.1 * v;
        const qreal blur = 30 + 20 * v;
        const qreal spread = 6 + 8 * v;
        // Example at v = 0: blur is 30, sigma is about 17.8, spread is 6, and reach below is about
        // 44.6.
        const qreal sigma = blur * 0.57735 + 0.5;
        const QRectF shape = box.adjusted(-spread, -spread, spread, spread);
        const qreal shapeRadius = radius + spread;
        const QColor accent = QColor::fromRgba(AppColors::accent);

        // Share of the blurred shape's colour at `t` pixels inside its edge.
        const auto coverage = [sigma](qreal t) { return 0.5 * std::erfc(-t / (sigma * M_SQRT2)); };
        // Gives the shape shrunk by t (grown when t is negative), its radius shrunk to match and
        // never below 0. The path is empty once the shrink uses up the whole shape.
        const auto rounded = [&](qreal t) {
            QPainterPath path;
            const QRectF r = shape.adjusted(t, t, -t, -t);
            if (r.width() > 0 && r.height() > 0) {
                const qreal rr = std::max<qreal>(0, shapeRadius - t);
                path.addRoundedRect(r, rr, rr);
            }
            return path;
        };

        p.setPen(Qt::NoPen);
        // Rings are at least 2 px wide. At v = 0, step is max(2, 1.78) = 2, giving about 22 rings
        // inside the edge.
        const qreal step = std::max<qreal>(2, sigma / 10);
        const qreal reach = 2.5 * sigma;
        // Outside the shape, as far as the widget shows it.
        for (qreal t = -std::min<qreal>(reach, spread + inset); t < 0; t += step) {
            QColor c = accent;
            // Each ring is filled with the coverage at its middle, the region between two nested
            // rounded paths.
            c.setAlphaF(opacity * coverage(t + step / 2));
            p.fillPath(rounded(t) - rounded(t + step), c);
        }
        qreal t = 0;
        for (; t < reach; t += step) {
            QColor c = accent;
            c.setAlphaF(opacity * coverage(t + step / 2));
            p.fillPath(rounded(t) - rounded(t + step), c);
        }
        // Past reach the coverage is close to 1, so the core left over is filled once at the
        // coverage where the loop stopped.
        QColor inner = accent;
        inner.setAlphaF(opacity * coverage(t));
        p.fillPath(rounded(t), inner);
    }

    const QVariantAnimation *_pulse;
};

} // namespace

FileDropZone::FileDropZone(OnFiles onFiles, QWidget *parent)
    : QWidget(parent)
    , _onFiles(std::move(onFiles))
{
    setObjectName(u"fileDropZone"_s);
    setAcceptDrops(true);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);

    // The value goes from 0 to 1 at the halfway point and back to 0 over 2 * pulseMs = 1800 ms. It
    // loops until paused.
    _pulse = new QVariantAnimation(this);
    _pulse->setStartValue(0.0);
    _pulse->setKeyValueAt(0.5, 1.0);
    _pulse->setEndValue(0.0);
    _pulse->setDuration(2 * pulseMs);
    _pulse->setLoopCount(-1);

    _frame = new DropFrame(_pulse, this);
    _frame->hide();
    // qOverload selects the no-argument update(), so each new value repaints the frame.
    connect(_pulse, &QVariantAnimation::valueChanged, _frame, qOverload<>(&QWidget::update));
}

void FileDropZone::setContent(QWidget *content)
{
    layout()->addWidget(content);
    // The content is added after the frame, so it would otherwise stack above it.
    _frame->raise();
}

qreal FileDropZone::pulse() const { return _pulse->currentValue().toReal(); }

QStringList FileDropZone::pathsOf(const QMimeData *mime)
{
    QStringList paths;
    // A null mime or one without URLs gives an empty list.
    if (!mime || !mime->hasUrls())
        return paths;
    for (const QUrl &url : mime->urls()) {
        if (!url.isLocalFile())
            continue;
        // Non-local URLs are skipped, and the separators become the platform's.
        if (const QString path = QDir::toNativeSeparators(url.toLocalFile()); !path.isEmpty())
            paths.append(path);
    }
    return paths;
}

QString FileDropZone::textOf(const QMimeData *mime)
{
    // Any URL at all, local or not, means no text, so a link drag never counts as text.
    if (!mime || mime->hasUrls())
        return QString();
    return clipboardContentsOf(mime).text;
}

bool FileDropZone::_isCurrentRoute() const
{
    const AppRouter *router = AppRouter::of(this);
    // A zone with no router above it counts as current.
    return !router || router->isCurrent(this);
}

void FileDropZone::_enter()
{
    // A second enter while already dragging does nothing, and neither does one while another page
    // is on top.
    if (_dragging || !_isCurrentRoute())
        return;
    _dragging = true;
    _frame->setGeometry(rect());
    _frame->raise();
    _frame->show();
    _pulse->start();
}

void FileDropZone::_exit()
{
    if (!_dragging)
        return;
    _dragging = false;
    _pulse->pause(); // where it stands
    _frame->hide();
}

namespace {
// Copy, never move: the files stay where the user keeps them.
void acceptAsCopy(QDropEvent *event)
{
    // Uses copy when the source allows it, otherwise the action the source proposed.
    if (event->possibleActions() & Qt::CopyAction)
        event->setDropAction(Qt::CopyAction);
    else
        event->setDropAction(event->proposedAction());
    event->accept();
}
} // namespace

void FileDropZone::dragEnterEvent(QDragEnterEvent *event)
{
    // Text only counts when a text handler is set.
    const bool text = _onText && !textOf(event->mimeData()).isEmpty();
    // Refused when the drag has neither files nor usable text, or when the page is not current.
    if ((pathsOf(event->mimeData()).isEmpty() && !text) || !_isCurrentRoute()) {
        event->ignore();
        return;
    }
    acceptAsCopy(event);
    _enter();
}

void FileDropZone::dragMoveEvent(QDragMoveEvent *event)
{
    // Moves are accepted only while a drag that enter accepted is in progress.
    if (!_dragging) {
        event->ignore();
        return;
    }
    acceptAsCopy(event);
}

void FileDropZone::dragLeaveEvent(QDragLeaveEvent *event)
{
    _exit();
    event->accept();
}

void FileDropZone::dropEvent(QDropEvent *event)
{
    _exit();
    const QStringList paths = pathsOf(event->mimeData());
    // Files win: text is read only when no local paths came and a text handler exists.
    const QString text = paths.isEmpty() && _onText ? textOf(event->mimeData()) : QString();
    if (!_isCurrentRoute() || (paths.isEmpty() && text.isEmpty())) {
        event->ignore();
        return;
    }
    acceptAsCopy(event);
    // The text branch is reached only with non-empty text, which requires _onText, so that call
    // always has a handler.
    if (!paths.isEmpty()) {
        if (_onFiles)
            _onFiles(paths);
    } else {
        _onText(text);
    }
}

void FileDropZone::resizeEvent(QResizeEvent *event)
{
    // Keeps the frame covering the whole zone on every resize, whether a drag is in progress or
    // not.
    _frame->setGeometry(rect());
    QWidget::resizeEvent(event);
}
