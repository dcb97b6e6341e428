/*
 * Builds the share screen's upper card once and from then on only switches its parts. The
 * constructor stacks every part in a fixed order (QR card, QR placeholder, link row, generating
 * box, failure box, LAN-only note, hint) and keeps a pointer to each. setShare feeds the link to
 * the QR view and the row and sets each part's visibility from the state. All translated texts are
 * set in _retranslate, which both setShare and a language change call. The row's copy and open
 * requests leave as the card's own signals.
 */
#include "components/share_link_card.h"

#include "components/labels.h"
#include "components/link_row.h"
#include "components/qr_view.h"
#include "components/spinner.h"
#include "l10n/app_localizations.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;

namespace {

// A raw code point cast to Glyph, used only for the LAN-only note's icon.
constexpr auto wifi = static_cast<Glyph>(0xe63e);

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
        // The hint asks for the whole text on one line, plus 2 pixels and the margins, so a layout
        // with room keeps it on one line.
        return {fontMetrics().horizontalAdvance(text()) + 2 + m.left() + m.right(), QLabel::sizeHint().height()};
    }
    // A small minimum of about eight average characters by one line lets the layout squeeze the
    // label, and the word wrap then takes over.
    QSize minimumSizeHint() const override { return {fontMetrics().averageCharWidth() * 8, fontMetrics().height()}; }
};

// The place of the QR code while there is no link yet: three pale finder shapes where the
// code's would be and a small spinner in the middle.
class QrSkeleton : public QWidget
{
public:
    explicit QrSkeleton(QWidget *parent)
        : QWidget(parent)
    {
        setObjectName(u"qrSkeletonArea"_s);
        setFixedSize(QrView::side, QrView::side);
        auto *spinner = new Spinner(24, 2.5, this);
        // A 24-pixel spinner at (180 - 24) / 2 = 78 sits in the centre.
        spinner->move((QrView::side - 24) / 2, (QrView::side - 24) / 2);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(AppColors::surface));
        const int m = QrView::margin;
        // 180 - 10 - 42 = 128, so the right and lower finders end at the margin, as the code's own
        // would.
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
        // Four 6-wide bars make the ring; the core at 14 leaves an 8-pixel gap inside it.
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
    auto *layout = new QVBoxLayout(card);
    layout->setContentsMargins(8, 8, 8, 8);
    inner->setParent(card);
    layout->addWidget(inner);
    return card;
}

} // namespace

ShareLinkCard::ShareLinkCard(QWidget *parent)
    : QFrame(parent)
{
    setObjectName(u"shareCard"_s);
    setProperty("card", true);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(AppMetrics::cardPadding, AppMetrics::cardPadding, AppMetrics::cardPadding, 18);
    column->setSpacing(14);
    column->addWidget(_qrBlock(), 0, Qt::AlignHCenter);
    column->addWidget(_qrSkeleton(), 0, Qt::AlignHCenter);
    _row = new LinkRow(this);
    connect(_row, &LinkRow::copyRequested, this, &ShareLinkCard::copyRequested);
    connect(_row, &LinkRow::openRequested, this, &ShareLinkCard::openRequested);
    column->addWidget(_row);
    column->addWidget(_linkGenerating());
    column->addWidget(_linkFailed());
    column->addWidget(_lanOnlyNote());
    _hint = textLabel(u"note"_s, this, u"shareAllFilesHint"_s);
    _hint->setAlignment(Qt::AlignCenter);
    _hint->setWordWrap(true);
    column->addWidget(_hint);
}

QWidget *ShareLinkCard::_qrBlock()
{
    _qr = new QrView(this);
    _qrCard = qrCard(_qr, u"qrCard"_s, this);
    return _qrCard;
}

QWidget *ShareLinkCard::_qrSkeleton()
{
    _skeleton = qrCard(new QrSkeleton(this), u"qrSkeleton"_s, this);
    return _skeleton;
}

QWidget *ShareLinkCard::_linkGenerating()
{
    auto *box = new QFrame(this);
    _generating = box;
    box->setObjectName(u"linkGenerating"_s);
    box->setMinimumHeight(AppMetrics::rowHeight);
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

QWidget *ShareLinkCard::_linkFailed()
{
    auto *box = new QFrame(this);
    _failed = box;
    box->setObjectName(u"linkFailed"_s);
    box->setMinimumHeight(AppMetrics::rowHeight);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(14, 10, 14, 10);
    row->setSpacing(10);
    row->addWidget(iconLabel(Glyph::errorOutline, 20, AppColors::hint, box, u"linkFailedIcon"_s), 0, Qt::AlignTop);
    _failedText = textLabel(u"bodySmall"_s, box, u"linkFailedText"_s);
    _failedText->setWordWrap(true);
    row->addWidget(_failedText, 1);
    return box;
}

QWidget *ShareLinkCard::_lanOnlyNote()
{
    auto *note = new QWidget(this);
    _lanNote = note;
    note->setObjectName(u"lanOnlyNote"_s);
    auto *row = new QHBoxLayout(note);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addStretch(1);
    row->addWidget(iconLabel(wifi, 16, AppColors::warning, note, u"lanOnlyIcon"_s));
    _lanNoteText = new OneLineFirstLabel(note);
    _lanNoteText->setObjectName(u"lanOnlyText"_s);
    _lanNoteText->setProperty("textRole", u"caption"_s);
    _lanNoteText->setTextFormat(Qt::PlainText);
    row->addWidget(_lanNoteText);
    row->addStretch(1);
    return note;
}

void ShareLinkCard::setShare(const ShareState &state, const std::optional<QString> &link)
{
    // Two cases come from the state. No share URL with the public link not yet tried is
    // generating. No share URL after a public try, but with a LAN URL, is LAN-only. With a share
    // URL and a link, the QR card, the link row and the hint show.
    const bool generating = !state.shareUrl && !state.publicTried;
    const bool lanOnly = !state.shareUrl && state.publicTried && state.lanUrl;
    _hasLink = link.has_value();
    // Without a link the QR view and the row keep their last link; they are only hidden.
    if (link) {
        _qr->setText(*link);
        _row->setLink(*link);
    }
    _qrCard->setVisible(_hasLink);
    _row->setVisible(_hasLink);
    // The generating box may show beside a link given before the share URL, while the placeholder
    // gives way to the real code; _retranslate then picks shareLinkGeneratingLan for the box.
    _skeleton->setVisible(generating && !_hasLink);
    _generating->setVisible(generating);
    _lanNote->setVisible(lanOnly);
    // The failure box shows whenever there is no link and nothing is generating, also under the
    // LAN-only note when no link is passed.
    _failed->setVisible(!_hasLink && !generating);
    _hint->setVisible(_hasLink);
    // Called on every update because the generating text depends on _hasLink.
    _retranslate();
}

void ShareLinkCard::changeEvent(QEvent *event)
{
    // The texts are read again from AppLocalizations when the language changes.
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QFrame::changeEvent(event);
}

void ShareLinkCard::_retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    _hint->setText(t.shareAllFilesHint());
    _failedText->setText(t.shareNoLink());
    _lanNoteText->setText(t.shareLanOnly());
    _generatingText->setText(_hasLink ? t.shareLinkGeneratingLan() : t.shareLinkGenerating());
}
