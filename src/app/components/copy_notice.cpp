/*
 * Shows the copy confirmation by building an ordinary Toast from text cut to fit, then restyling
 * it and placing it again. showCopyNotice works out the width Toast gives its text. It flattens
 * the title to one elided line and the detail to at most four, then asks Toast::show for the
 * notice. dressAsCopyNotice swaps the style sheet, turns wrapping off, adds a shadow and a tap
 * filter, and sets the geometry again. _copyWithToast puts the text on the clipboard before
 * showing the notice.
 */
#include "components/copy_notice.h"

#include "components/toast.h"
#include "platform/gui/clipboard.h"
#include "theme/theme_data.h"

#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QLabel>
#include <QLayout>
#include <QTextLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Alpha is dropped, giving a #rrggbb colour a style sheet accepts.
QString css(QRgb argb) { return QColor::fromRgba(argb).name(QColor::HexRgb); }

// Newlines become spaces so the elision measures a single line; "a\nb" is drawn as "a b".
QString oneLine(const QString &text, const QFont &font, int width)
{
    QString flat = text;
    flat.replace(u'\n', u' ');
    return QFontMetrics(font).elidedText(flat, Qt::ElideRight, width);
}

// Lays the flattened text out at the given width and keeps each wrapped line trimmed until
// maxLines - 1 lines are kept. All the remaining text then goes through oneLine as the last line,
// so an overflow ends in an ellipsis. With maxLines 4, a text that wraps to six lines gives three
// full lines and a fourth holding lines four to six, elided.
QString atMostLines(const QString &text, const QFont &font, int width, int maxLines)
{
    QString flat = text;
    flat.replace(u'\n', u' ');
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    // Measured left to right, the same direction the detail label is given in dressAsCopyNotice.
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        // With maxLines 1 this holds on the first line, so the whole text becomes one elided line.
        if (lines.size() == maxLines - 1) {
            lines.append(oneLine(flat.sliced(line.textStart()), font, width));
            break;
        }
        lines.append(flat.sliced(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines.join(u'\n');
}

// The floating notice's look for copies: light green, a slight shadow, and a tap that
// dismisses it at once.
class CopyNoticeTap : public QObject
{
public:
    // Parented to the notice, so the filter is deleted along with it.
    explicit CopyNoticeTap(QWidget *notice)
        : QObject(notice)
    {
        notice->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A press anywhere on the notice hides it and schedules its deletion; returning true keeps
        // the press from going further.
        if (event->type() == QEvent::MouseButtonPress) {
            auto *notice = static_cast<QWidget *>(watched);
            notice->hide();
            notice->deleteLater();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

void dressAsCopyNotice(Toast *toast)
{
    // The same type sizes as the plain notice, so its placement still holds.
    toast->setStyleSheet(u"QWidget#toast { background: %1; border-radius: %4px; }"
                         "QLabel { background: transparent; }"
                         "QLabel#toastTitle { color: %2; font-size: 14px; font-weight: 600; }"
                         "QLabel#toastDetail { color: %3; font-size: 12px; }"_s.arg(
                             css(AppColors::sharingBackground), css(AppColors::sharingTitle),
                             css(AppColors::noticeText), QString::number(AppMetrics::radius)));
    // Toast's labels are found by object name, and a label that is missing is skipped. Turning
    // wrapping off keeps the precut lines from wrapping again.
    if (auto *title = toast->findChild<QLabel *>(u"toastTitle"_s))
        title->setWordWrap(false);
    if (auto *detail = toast->findChild<QLabel *>(u"toastDetail"_s)) {
        detail->setWordWrap(false);
        detail->setLayoutDirection(Qt::LeftToRight); // a link reads left to right everywhere
    }
    auto *shadow = new QGraphicsDropShadowEffect(toast);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 3);
    QColor shade = QColor::fromRgba(AppColors::text);
    shade.setAlpha(46);
    shadow->setColor(shade);
    toast->setGraphicsEffect(shadow);
    // Cleared here so presses reach the notice and its tap filter.
    toast->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    toast->setCursor(Qt::PointingHandCursor);
    new CopyNoticeTap(toast);

    // Placed again now that its lines no longer wrap, where Toast places a notice: centred,
    // at most 520 wide, 24 above the window's bottom edge.
    const QWidget *window = toast->parentWidget();
    // Polishing applies the new style sheet's font sizes, and invalidating drops the size the
    // layout cached while its lines wrapped, so the sizeHint below is current.
    toast->ensurePolished();
    toast->layout()->invalidate();
    // Example: in a window 400 wide, available is min(520, 368) = 368. A hint of 150 is raised to
    // 180 and a hint of 500 is cut to 368. A window 20 wide gives 0.
    const int available = std::max(0, std::min(520, window->width() - 32));
    const QSize hint = toast->layout()->sizeHint();
    const int width = std::clamp(hint.width(), std::min(180, available), available);
    toast->setGeometry((window->width() - width) / 2, window->height() - hint.height() - 24, width, hint.height());
}

} // namespace

Toast *showCopyNotice(QWidget *context, const QString &title, const QString &text, std::chrono::milliseconds duration)
{
    if (!context)
        return nullptr;
    const QWidget *window = context->window();
    // The width Toast gives its text: the notice is at most 520 wide, 16 from the window's
    // edges, with 16 of padding on each side.
    const int width = std::max(60, std::min(520, window->width() - 32) - 32);
    // These fonts match the pixel sizes the style sheet gives the title and detail, so the
    // measured cuts agree with what is drawn.
    QFont titleFont = context->font();
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    QFont detailFont = context->font();
    detailFont.setPixelSize(12);
    Toast *toast =
        Toast::show(context, oneLine(title, titleFont, width), atMostLines(text, detailFont, width, 4), duration);
    // If Toast::show returns null, nothing is restyled and null is returned.
    if (toast)
        dressAsCopyNotice(toast);
    return toast;
}

void CopyNotice::_copyWithToast(QWidget *context, Clipboard &clipboard, const QString &text, const QString &title)
{
    // The clipboard is set first, whatever then happens to the notice.
    clipboard.setText(text);
    showCopyNotice(context, title, text, duration);
}
