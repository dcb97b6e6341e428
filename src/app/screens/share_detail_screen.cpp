#include "screens/share_detail_screen.h"

#include "app_container.h"
#include "components/add_files_from_paths.h"
#include "components/app_bar.h"
#include "components/card_button.h"
#include "components/file_drop_zone.h"
#include "components/files_card.h"
#include "components/qr_view.h"
#include "components/toast.h"
#include "l10n/app_localizations.h"
#include "platform/clipboard.h"
#include "platform/url_opener.h"
#include "routing/app_router.h"
#include "selection/selected_files_provider.h"
#include "share/share_controller.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QElapsedTimer>
#include <QEvent>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QTextLayout>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;

namespace {

constexpr int contentWidth = 560;
constexpr QRgb amber = 0xFFF59E0B;
constexpr QRgb paleGrey = 0xFFF1F5F9;
constexpr auto openInNew = static_cast<Glyph>(0xe89e);
constexpr auto contentCopy = static_cast<Glyph>(0xe14d);
constexpr auto wifi = static_cast<Glyph>(0xe63e);

QString css(QRgb argb)
{
    return QColor::fromRgba(argb).name(QColor::HexRgb);
}

QLabel *iconLabel(Glyph glyph, int size, QRgb colour, QWidget *parent, const QString &name = {})
{
    auto *label = new QLabel(parent);
    label->setObjectName(name);
    label->setFixedSize(size, size);
    label->setPixmap(MaterialIcons::pixmap(glyph, size, QColor::fromRgba(colour), parent->devicePixelRatioF()));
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

// Material's indeterminate circular progress: an accent arc that turns while it grows and
// shrinks. It only animates while it is on screen.
class Spinner : public QWidget
{
public:
    Spinner(int diameter, qreal stroke, QWidget *parent)
        : QWidget(parent)
        , _stroke(stroke)
    {
        setFixedSize(diameter, diameter);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        _tick.setInterval(16);
        connect(&_tick, &QTimer::timeout, this, qOverload<>(&QWidget::update));
    }

protected:
    void showEvent(QShowEvent *event) override
    {
        _clock.start();
        _tick.start();
        QWidget::showEvent(event);
    }
    void hideEvent(QHideEvent *event) override
    {
        _tick.stop();
        QWidget::hideEvent(event);
    }
    void paintEvent(QPaintEvent *) override
    {
        const qreal t = _clock.isValid() ? qreal(_clock.elapsed()) : 0.0;
        const qreal turn = std::fmod(t / 1568.0, 1.0) * 360.0;
        const qreal breath = 0.5 - 0.5 * std::cos(2 * M_PI * std::fmod(t / 1333.0, 1.0));
        const qreal sweep = 20 + 250 * breath;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPen pen(QColor::fromRgba(AppColors::accent), _stroke);
        pen.setCapStyle(Qt::RoundCap);
        p.setPen(pen);
        const qreal inset = _stroke / 2 + 1;
        const QRectF box = QRectF(rect()).adjusted(inset, inset, -inset, -inset);
        p.drawArc(box, qRound(-(turn + breath * 180) * 16), qRound(-sweep * 16));
    }

private:
    qreal _stroke;
    QTimer _tick;
    QElapsedTimer _clock;
};

// One line of text that never wraps or cuts: when the width is short the text is drawn
// smaller, as far as needed to fit. Links are drawn left to right in every layout.
class FittedText : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ text)
    Q_PROPERTY(qreal fitScale READ fitScale)
public:
    explicit FittedText(QWidget *parent)
        : QWidget(parent)
    {
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
        QFont f = font();
        f.setPixelSize(15);
        f.setWeight(QFont::DemiBold);
        setFont(f);
    }

    void setText(const QString &text)
    {
        if (text == _text)
            return;
        _text = text;
        updateGeometry();
        update();
    }
    QString text() const { return _text; }

    // 1 when the text fits as it is, else the factor it is drawn at.
    qreal fitScale() const
    {
        const qreal natural = fontMetrics().horizontalAdvance(_text);
        return natural <= width() || natural <= 0 ? 1.0 : width() / natural;
    }

    QSize sizeHint() const override { return {fontMetrics().horizontalAdvance(_text), fontMetrics().height()}; }
    QSize minimumSizeHint() const override { return {0, fontMetrics().height()}; }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::TextAntialiasing);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QColor::fromRgba(AppColors::accent));
        p.setLayoutDirection(Qt::LeftToRight);
        const qreal s = fitScale();
        const qreal w = fontMetrics().horizontalAdvance(_text) * s;
        const qreal x = layoutDirection() == Qt::RightToLeft ? width() - w : 0;
        p.translate(x, height() / 2.0);
        p.scale(s, s);
        const QFontMetricsF fm(font());
        p.drawText(QPointF(0, (fm.ascent() - fm.descent()) / 2), _text);
    }

private:
    QString _text;
};

// A short note that keeps to one line while there is room and wraps only when there is not
// (a wrapping QLabel would otherwise ask for less than a line and wrap early).
class OneLineFirstLabel : public QLabel
{
public:
    explicit OneLineFirstLabel(QWidget *parent)
        : QLabel(parent)
    {
        setWordWrap(true);
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }
    QSize sizeHint() const override
    {
        const QMargins m = contentsMargins();
        return {fontMetrics().horizontalAdvance(text()) + 2 + m.left() + m.right(), QLabel::sizeHint().height()};
    }
    QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth() * 8, fontMetrics().height()}; }
};

// The place of the QR code while the public link is being made: three pale finder shapes
// where the code's would be and a small spinner in the middle.
class QrSkeleton : public QWidget
{
public:
    explicit QrSkeleton(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(u"qrSkeletonArea"_s);
        setFixedSize(QrView::side, QrView::side);
        auto *spinner = new Spinner(24, 2.5, this);
        spinner->move((QrView::side - 24) / 2, (QrView::side - 24) / 2);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), Qt::white);
        const int m = QrView::margin;
        const int far = QrView::side - m - 42;
        _qrFinder(p, QPoint(m, m));
        _qrFinder(p, QPoint(far, m));
        _qrFinder(p, QPoint(m, far));
    }

private:
    // A 42 by 42 square outline, 6 wide, around a 14 by 14 filled square.
    static void _qrFinder(QPainter &p, QPoint at)
    {
        const QColor pale = QColor::fromRgba(AppColors::border);
        p.fillRect(QRect(at, QSize(42, 6)), pale);
        p.fillRect(QRect(at + QPoint(0, 36), QSize(42, 6)), pale);
        p.fillRect(QRect(at + QPoint(0, 6), QSize(6, 30)), pale);
        p.fillRect(QRect(at + QPoint(36, 6), QSize(6, 30)), pale);
        p.fillRect(QRect(at + QPoint(14, 14), QSize(14, 14)), pale);
    }
};

// The white rounded card with a faint border that holds the code (or its placeholder).
QWidget *qrCard(QWidget *inner, const QString &name, QWidget *parent)
{
    auto *card = new QFrame(parent);
    card->setObjectName(name);
    card->setStyleSheet(u"QFrame#%1 { background: white; border: 1px solid %2; border-radius: 12px; }"_s.arg(
        name, css(AppColors::divider)));
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(8, 8, 8, 8);
    inner->setParent(card);
    layout->addWidget(inner);
    return card;
}

// The texts of a copy notice, shaped ahead of the notice: the title on one line and the copied
// text on at most four, each cut with an ellipsis, for the width the notice will have.
struct NoticeText
{
    QString title;
    QString detail;
};

QString oneLine(const QString &text, const QFont &font, int width)
{
    QString flat = text;
    flat.replace(u'\n', u' ');
    return QFontMetrics(font).elidedText(flat, Qt::ElideRight, width);
}

QString atMostLines(const QString &text, const QFont &font, int width, int maxLines)
{
    QString flat = text;
    flat.replace(u'\n', u' ');
    QTextLayout layout(flat, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    option.setTextDirection(Qt::LeftToRight);
    layout.setTextOption(option);
    QStringList lines;
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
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
    explicit CopyNoticeTap(QWidget *notice)
        : QObject(notice)
    {
        notice->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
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
    toast->setStyleSheet(u"QWidget#toast { background: %1; border-radius: 12px; }"
                         "QLabel { background: transparent; }"
                         "QLabel#toastTitle { color: %2; font-size: 14px; font-weight: 600; }"
                         "QLabel#toastDetail { color: #334155; font-size: 12px; }"_s.arg(
                             css(AppColors::sharingBackground), css(AppColors::sharingTitle)));
    if (auto *title = toast->findChild<QLabel *>(u"toastTitle"_s))
        title->setWordWrap(false);
    if (auto *detail = toast->findChild<QLabel *>(u"toastDetail"_s)) {
        detail->setWordWrap(false);
        detail->setLayoutDirection(Qt::LeftToRight); // a link reads left to right everywhere
    }
    auto *shadow = new QGraphicsDropShadowEffect(toast);
    shadow->setBlurRadius(18);
    shadow->setOffset(0, 3);
    shadow->setColor(QColor(15, 23, 42, 46));
    toast->setGraphicsEffect(shadow);
    toast->setAttribute(Qt::WA_TransparentForMouseEvents, false);
    toast->setCursor(Qt::PointingHandCursor);
    new CopyNoticeTap(toast);

    // Placed again now that its lines no longer wrap, where Toast places a notice: centred,
    // at most 520 wide, 24 above the window's bottom edge.
    const QWidget *window = toast->parentWidget();
    toast->ensurePolished();
    toast->layout()->invalidate();
    const int available = std::max(0, std::min(520, window->width() - 32));
    const QSize hint = toast->layout()->sizeHint();
    const int width = std::clamp(hint.width(), std::min(180, available), available);
    toast->setGeometry((window->width() - width) / 2, window->height() - hint.height() - 24, width, hint.height());
}

} // namespace

ShareDetailScreen::ShareDetailScreen(AppContainer &container, QWidget *parent)
    : ShareDetailScreen(container, container.share(), parent)
{
}

ShareDetailScreen::ShareDetailScreen(AppContainer &container, ShareController &share, QWidget *parent)
    : QWidget(parent)
    , _container(container)
    , _share(share)
{
    setObjectName(u"sharePage"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    _zone = new FileDropZone([this](const QStringList &paths) { _addFromPaths(paths); }, this);
    outer->addWidget(_zone);

    auto *content = new QWidget(_zone);
    auto *page = new QVBoxLayout(content);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(_appBar());
    page->addWidget(_shareBody(), 1);
    page->addWidget(_bottomBar());
    _zone->setContent(content);

    connect(&_share, &ShareController::changed, this, &ShareDetailScreen::_refresh);
    _retranslate();
}

std::optional<QString> ShareDetailScreen::shownLink(const ShareState &state)
{
    // The LAN link works from the first second; it stands in while the public one is made.
    if (state.shareUrl)
        return state.shareUrl;
    return state.lanUrl;
}

AppBar *ShareDetailScreen::_appBar()
{
    _bar = new AppBar(this, AppBar::TitleAlignment::Leading);
    _bar->addBackButton();
    _bar->addAction(_statusBadge());
    _bar->layout()->setContentsMargins(8, 0, 16, 0);
    return _bar;
}

// One look only: the sharing green, whatever the state.
QWidget *ShareDetailScreen::_statusBadge()
{
    auto *badge = new QFrame(this);
    badge->setObjectName(u"statusBadge"_s);
    badge->setFixedHeight(28);
    badge->setStyleSheet(u"QFrame#statusBadge { background: %1; border-radius: 14px; }"
                         "QFrame#statusDot { background: %2; border-radius: 4px; }"
                         "QLabel#statusText { color: %3; font-size: 13px; font-weight: 600; background: transparent; }"_s
                             .arg(css(AppColors::sharingBackground), css(AppColors::sharingIcon),
                                  css(AppColors::sharingTitle)));
    auto *row = new QHBoxLayout(badge);
    row->setContentsMargins(10, 0, 12, 0);
    row->setSpacing(6);
    auto *dot = new QFrame(badge);
    dot->setObjectName(u"statusDot"_s);
    dot->setFixedSize(8, 8);
    row->addWidget(dot);
    _statusText = new QLabel(badge);
    _statusText->setObjectName(u"statusText"_s);
    _statusText->setTextFormat(Qt::PlainText);
    row->addWidget(_statusText);
    return badge;
}

QWidget *ShareDetailScreen::_shareBody()
{
    auto *body = new QWidget(this);
    auto *stack = new QVBoxLayout(body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    _progress = new QWidget(body);
    auto *centre = new QVBoxLayout(_progress);
    auto *spinner = new Spinner(36, 3.5, _progress);
    spinner->setObjectName(u"shareProgress"_s);
    _spinner = spinner;
    centre->addWidget(spinner, 0, Qt::AlignCenter);
    _startFailed = textLabel(u"body"_s, _progress, u"startFailedText"_s);
    _startFailed->setAlignment(Qt::AlignCenter);
    _startFailed->setWordWrap(true);
    _startFailed->setMaximumWidth(contentWidth);
    _startFailed->hide();
    centre->addWidget(_startFailed, 0, Qt::AlignCenter);
    stack->addWidget(_progress, 1);

    _scroll = new QScrollArea(body);
    _scroll->setObjectName(u"shareScroll"_s);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *scrolled = new QWidget;
    scrolled->setObjectName(u"scrollContent"_s);
    auto *row = new QHBoxLayout(scrolled);
    row->setContentsMargins(0, 0, 0, 0);
    auto *columnBox = new QWidget(scrolled);
    columnBox->setMaximumWidth(contentWidth + 48);
    _column = new QVBoxLayout(columnBox);
    _column->setContentsMargins(24, 8, 24, 24);
    _column->setSpacing(16);
    _column->addWidget(_shareCard());
    _column->addStretch(1); // the files card goes above this once the share is ready
    row->addStretch(1);
    row->addWidget(columnBox, 100);
    row->addStretch(1);
    _scroll->setWidget(scrolled);
    stack->addWidget(_scroll, 1);
    return body;
}

QWidget *ShareDetailScreen::_shareCard()
{
    auto *card = new QFrame(this);
    _card = card;
    card->setObjectName(u"shareCard"_s);
    card->setProperty("card", true);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(20, 20, 20, 18);
    column->setSpacing(14);
    column->addWidget(_qrBlock(), 0, Qt::AlignHCenter);
    column->addWidget(_qrSkeleton(), 0, Qt::AlignHCenter);
    column->addWidget(_linkRow());
    column->addWidget(_linkGenerating());
    column->addWidget(_linkFailed());
    column->addWidget(_lanOnlyNote());
    _hint = textLabel(u"note"_s, card, u"shareAllFilesHint"_s);
    _hint->setAlignment(Qt::AlignCenter);
    _hint->setWordWrap(true);
    column->addWidget(_hint);
    return card;
}

QWidget *ShareDetailScreen::_qrBlock()
{
    _qr = new QrView(this);
    _qrCard = qrCard(_qr, u"qrCard"_s, this);
    return _qrCard;
}

QWidget *ShareDetailScreen::_qrSkeleton()
{
    _skeleton = qrCard(new QrSkeleton(this), u"qrSkeleton"_s, this);
    return _skeleton;
}

QWidget *ShareDetailScreen::_linkRow()
{
    auto *row = new QFrame(this);
    _row = row;
    row->setObjectName(u"linkRow"_s);
    row->setFixedHeight(44);
    row->setStyleSheet(u"QFrame#linkRow { background: %1; border-radius: 12px; }"
                       "CardButton#linkCopy, CardButton#linkOpen { background: transparent; border: none; border-radius: 9px; }"
                       "CardButton#linkCopy:hover, CardButton#linkOpen:hover { background: rgba(14, 165, 233, 0.08); }"
                       "CardButton#linkCopy:pressed, CardButton#linkOpen:pressed { background: rgba(14, 165, 233, 0.18); }"
                       "CardButton#linkCopy:focus, CardButton#linkOpen:focus { border: 1px solid rgba(14, 165, 233, 0.6); }"
                       "QFrame#linkDivider { background: #CBD5E1; }"_s.arg(css(paleGrey)));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(3, 3, 3, 3);
    layout->setSpacing(3);

    auto *copy = new CardButton(row);
    _copyArea = copy;
    copy->setObjectName(u"linkCopy"_s);
    copy->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto *copyLayout = new QHBoxLayout(copy);
    copyLayout->setContentsMargins(12, 0, 10, 0);
    copyLayout->setSpacing(8);
    auto *text = new FittedText(copy);
    _linkText = text;
    text->setObjectName(u"linkText"_s);
    copyLayout->addWidget(text, 1);
    copyLayout->addWidget(iconLabel(contentCopy, 18, AppColors::accent, copy, u"linkCopyIcon"_s));
    connect(copy, &CardButton::clicked, this, [this] {
        _copyWithToast(this, _container.clipboard(), _link, AppLocalizations::of(this).shareCopiedLink());
    });
    layout->addWidget(copy, 1);

    auto *divider = new QFrame(row);
    divider->setObjectName(u"linkDivider"_s);
    divider->setFixedSize(1, 22);
    layout->addWidget(divider, 0, Qt::AlignVCenter);

    auto *open = new CardButton(row);
    _openButton = open;
    open->setObjectName(u"linkOpen"_s);
    open->setFixedSize(44, 38);
    auto *openLayout = new QHBoxLayout(open);
    openLayout->setContentsMargins(0, 0, 0, 0);
    openLayout->addWidget(iconLabel(openInNew, 20, AppColors::accent, open, u"linkOpenIcon"_s), 0, Qt::AlignCenter);
    connect(open, &CardButton::clicked, this, [this] { _openInBrowser(this, _container.urlOpener(), _link); });
    layout->addWidget(open);
    return row;
}

QWidget *ShareDetailScreen::_linkGenerating()
{
    auto *box = new QFrame(this);
    _generating = box;
    box->setObjectName(u"linkGenerating"_s);
    box->setMinimumHeight(44);
    box->setStyleSheet(u"QFrame#linkGenerating { background: %1; border-radius: 12px; }"_s.arg(css(paleGrey)));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(14, 6, 14, 6);
    row->setSpacing(10);
    row->addStretch(1);
    row->addWidget(new Spinner(16, 2, box));
    _generatingText = textLabel(u"bodySmall"_s, box, u"linkGeneratingText"_s);
    _generatingText->setWordWrap(true);
    row->addWidget(_generatingText, 100);
    row->addStretch(1);
    return box;
}

QWidget *ShareDetailScreen::_linkFailed()
{
    auto *box = new QFrame(this);
    _failed = box;
    box->setObjectName(u"linkFailed"_s);
    box->setMinimumHeight(44);
    box->setStyleSheet(u"QFrame#linkFailed { background: %1; border-radius: 12px; }"_s.arg(css(paleGrey)));
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    row->addWidget(iconLabel(Glyph::errorOutline, 20, AppColors::hint, box, u"linkFailedIcon"_s), 0, Qt::AlignTop);
    _failedText = textLabel(u"bodySmall"_s, box, u"linkFailedText"_s);
    _failedText->setWordWrap(true);
    row->addWidget(_failedText, 1);
    return box;
}

QWidget *ShareDetailScreen::_lanOnlyNote()
{
    auto *note = new QWidget(this);
    _lanNote = note;
    note->setObjectName(u"lanOnlyNote"_s);
    auto *row = new QHBoxLayout(note);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addStretch(1);
    row->addWidget(iconLabel(wifi, 16, amber, note, u"lanOnlyIcon"_s));
    _lanNoteText = new OneLineFirstLabel(note);
    _lanNoteText->setObjectName(u"lanOnlyText"_s);
    _lanNoteText->setProperty("textRole", u"caption"_s);
    _lanNoteText->setTextFormat(Qt::PlainText);
    _lanNoteText->setStyleSheet(u"color: %1; font-weight: 600;"_s.arg(css(amber)));
    row->addWidget(_lanNoteText);
    row->addStretch(1);
    return note;
}

QWidget *ShareDetailScreen::_bottomBar()
{
    _bottom = new QFrame(this);
    _bottom->setObjectName(u"bottomBar"_s);
    _bottom->setStyleSheet(u"QFrame#bottomBar { background: white; border-top: 1px solid %1; }"_s.arg(
        css(AppColors::border)));
    auto *row = new QHBoxLayout(_bottom);
    row->setContentsMargins(24, 12, 24, 12);
    _stopButton = new QPushButton(_bottom);
    _stopButton->setObjectName(u"stopButton"_s);
    _stopButton->setProperty("variant", u"outlined"_s);
    _stopButton->setCursor(Qt::PointingHandCursor);
    _stopButton->setMaximumWidth(contentWidth);
    _stopButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(_stopButton);
    connect(_stopButton, &QPushButton::clicked, this, &ShareDetailScreen::_stop);
    return _bottom;
}

void ShareDetailScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void ShareDetailScreen::showEvent(QShowEvent *event)
{
    // Reached by "go" there is nothing below to return to.
    if (QWidget *back = _bar->findChild<QWidget *>(u"backButton"_s)) {
        const AppRouter *router = AppRouter::of(this);
        back->setVisible(!router || router->canPop());
    }
    QWidget::showEvent(event);
}

void ShareDetailScreen::_retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    _bar->setTitle(t.shareDetailTitle());
    _statusText->setText(t.shareStatusSharing());
    _hint->setText(t.shareAllFilesHint());
    _failedText->setText(t.shareNoLink());
    _lanNoteText->setText(t.shareLanOnly());
    _stopButton->setText(t.shareStop());
    _refresh();
}

void ShareDetailScreen::_refresh()
{
    const ShareController::State state = _share.state();
    const bool ready = state->ready;
    const bool failed = !ready && state->failure != ShareState::Failure::None;
    _progress->setVisible(!ready);
    _scroll->setVisible(ready);
    // A share that cannot get ready can still be stopped.
    _bottom->setVisible(ready || failed);
    _spinner->setVisible(!failed);
    _startFailed->setVisible(failed);
    if (failed) {
        const AppLocalizations &t = AppLocalizations::of(this);
        _startFailed->setText(state->failure == ShareState::Failure::Bind ? t.shareFailedBind() : t.shareFailedNetwork());
    }
    if (!ready)
        return;

    if (!_filesCard) {
        // Made once the share is ready, so its folding is decided by the share's own items.
        _filesCard = new FilesCard(state, _container.clipboard(), this);
        _column->insertWidget(1, _filesCard);
        _filesCard->show(); // now, not on a later turn of the loop
    } else {
        _filesCard->setState(state);
    }

    const std::optional<QString> link = shownLink(*state);
    const bool generating = !state->shareUrl && !state->publicTried;
    const bool lanOnly = !state->shareUrl && state->publicTried && state->lanUrl;
    _link = link.value_or(QString());
    if (link) {
        _qr->setText(*link);
        static_cast<FittedText *>(_linkText)->setText(*link);
        _copyArea->setAccessibleName(*link);
        _openButton->setToolTip(*link);
    }
    _qrCard->setVisible(link.has_value());
    _row->setVisible(link.has_value());
    _skeleton->setVisible(generating && !link);
    _generating->setVisible(generating);
    const AppLocalizations &t = AppLocalizations::of(this);
    _generatingText->setText(link ? t.shareLinkGeneratingLan() : t.shareLinkGenerating());
    _lanNote->setVisible(lanOnly);
    _failed->setVisible(!link && !generating);
    _hint->setVisible(link.has_value());
}

void ShareDetailScreen::_addFromPaths(const QStringList &paths)
{
    // The screen is already open: the files join the share and nothing else opens.
    addFilesFromPaths(this, paths, false, _container);
}

void ShareDetailScreen::_stop()
{
    _share.stop();
    _container.selection().clear();
    if (AppRouter *router = AppRouter::of(this))
        router->go(u"/"_s);
}

void ShareDetailScreen::_copyWithToast(QWidget *context, Clipboard &clipboard, const QString &text,
                                       const QString &title)
{
    clipboard.setText(text);
    if (!context)
        return;
    const QWidget *window = context->window();
    // The width Toast gives its text: the notice is at most 520 wide, 16 from the window's
    // edges, with 16 of padding on each side.
    const int width = std::max(60, std::min(520, window->width() - 32) - 32);
    QFont titleFont = context->font();
    titleFont.setPixelSize(14);
    titleFont.setWeight(QFont::DemiBold);
    QFont detailFont = context->font();
    detailFont.setPixelSize(12);
    Toast *toast = Toast::show(context, oneLine(title, titleFont, width), atMostLines(text, detailFont, width, 4),
                               copyNoticeDuration);
    if (toast)
        dressAsCopyNotice(toast);
}

void ShareDetailScreen::_openInBrowser(QObject *context, UrlOpener &opener, const QString &url)
{
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != u"http"_s && scheme != u"https"_s))
        return;
    // The browser may take a moment to answer; the tap does not wait for it.
    QTimer::singleShot(0, context, [&opener, parsed] { opener.openUrl(parsed); });
}

#include "share_detail_screen.moc"
