/*
 * Builds the upper card of the share screen and shows the share's current state on it. The
 * constructor stacks every part once: QR code, its placeholder, link row, generating and failed
 * boxes, LAN address button, LAN-only note, public reason note, firewall note and hint. Later
 * calls only change visibility and text. setShare and setFirewall store what the texts need and
 * then call _retranslate, which also runs on a language change and writes every text from those
 * stored fields. User actions leave as signals: copy and open from the link row, a public action,
 * a chosen LAN address, and firewall allow or copy.
 */
#include "share_detail/share_link_card.h"

#include "components/labels.h"
#include "components/link_row.h"
#include "components/qr_view.h"
#include "components/spinner.h"
#include "l10n/app_localizations.h"
#include "l10n/public_link_texts.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;

namespace {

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
        // A Minimum vertical policy lets the label grow taller when it has to wrap.
        setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Minimum);
    }
    QSize sizeHint() const override
    {
        const QMargins m = contentsMargins();
        // The width asked for is the whole text on one line, plus 2 and the margins, so a layout
        // with room gives it exactly one line.
        return {fontMetrics().horizontalAdvance(text()) + 2 + m.left() + m.right(), QLabel::sizeHint().height()};
    }
    // Eight average characters by one line: below its preferred width the label wraps instead of
    // being clipped.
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
        // Centres the 24-pixel spinner: the offset is (side - 24) / 2 on both axes.
        spinner->move((QrView::side - 24) / 2, (QrView::side - 24) / 2);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor::fromRgba(AppColors::surface));
        const int m = QrView::margin;
        // The top-left of a 42-wide finder that ends one margin from the far edge; finders go
        // top-left, top-right and bottom-left.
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
        // Top and bottom bars (the bottom at y 36), left and right bars between them at x 0 and 36
        // and 30 high, then the centre square at 14.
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
    // Reparenting hands ownership of the inner widget to the card.
    inner->setParent(card);
    layout->addWidget(inner);
    return card;
}

// A warning note: an icon beside a column that starts with a wrapping text; the caller adds the
// rest of the column (a command, an action link).
struct WarningNote
{
    QFrame *box;
    QVBoxLayout *texts;
    QLabel *text;
};

// parts prefixes the icon and text object names: "firewall" gives "firewallIcon" and
// "firewallText". The icon is top-aligned so it stays beside the first line when the text wraps.
WarningNote warningNote(QWidget *parent, const QString &name, const QString &parts, int spacing)
{
    auto *box = new QFrame(parent);
    box->setObjectName(name);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    row->addWidget(iconLabel(Glyph::errorOutline, 18, AppColors::warning, box, parts + u"Icon"_s), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(spacing);
    QLabel *text = textLabel(u"bodySmall"_s, box, parts + u"Text"_s);
    text->setWordWrap(true);
    texts->addWidget(text);
    row->addLayout(texts, 1);
    return {box, texts, text};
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
    // Every part is added here once; setShare and setFirewall decide which ones show.
    column->addWidget(_qrBlock(), 0, Qt::AlignHCenter);
    column->addWidget(_qrSkeleton(), 0, Qt::AlignHCenter);
    _row = new LinkRow(this);
    connect(_row, &LinkRow::copyRequested, this, &ShareLinkCard::copyRequested);
    connect(_row, &LinkRow::openRequested, this, &ShareLinkCard::openRequested);
    column->addWidget(_row);
    column->addWidget(_linkGenerating());
    column->addWidget(_linkFailed());
    column->addWidget(_lanAddresses(), 0, Qt::AlignHCenter);
    column->addWidget(_lanOnlyNote());
    column->addWidget(_publicNote());
    column->addWidget(_firewallNote());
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

// Why there is no public link (or why it does not answer), with its one action; or, once the
// link answered from outside, a short line saying so.
QWidget *ShareLinkCard::_publicNote()
{
    auto *note = new QWidget(this);
    auto *column = new QVBoxLayout(note);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(4);
    const WarningNote reason = warningNote(note, u"publicReason"_s, u"publicReason"_s, 2);
    _reasonBox = reason.box;
    _reasonText = reason.text;
    QVBoxLayout *texts = reason.texts;
    _reasonAction = new QPushButton(_reasonBox);
    _reasonAction->setObjectName(u"publicReasonAction"_s);
    _reasonAction->setProperty("variant", u"link"_s);
    _reasonAction->setCursor(Qt::PointingHandCursor);
    texts->addWidget(_reasonAction, 0, Qt::AlignLeading);
    connect(_reasonAction, &QPushButton::clicked, this, [this] {
        // The action is chosen at click time: an unreachable public link gives Retry, otherwise
        // the action that belongs to the stored reason.
        const PublicAction action =
            _reach == ShareState::Reach::Unreachable ? PublicAction::Retry : publicActionOf(_reason);
        emit publicActionRequested(action);
    });
    column->addWidget(_reasonBox);
    _reachText = textLabel(u"note"_s, note, u"publicReachText"_s);
    _reachText->setAlignment(Qt::AlignCenter);
    _reachText->setWordWrap(true);
    column->addWidget(_reachText);
    _reasonBox->hide();
    _reachText->hide();
    return note;
}

// The other addresses of this computer, for a receiver on another of its networks.
QWidget *ShareLinkCard::_lanAddresses()
{
    _lanButton = new QPushButton(this);
    _lanButton->setObjectName(u"lanAddressButton"_s);
    _lanButton->setProperty("variant", u"link"_s);
    _lanButton->setCursor(Qt::PointingHandCursor);
    _lanButton->hide();
    connect(_lanButton, &QPushButton::clicked, this, &ShareLinkCard::_showLanMenu);
    return _lanButton;
}

void ShareLinkCard::_showLanMenu()
{
    // A new menu is made on each click and deleted when it closes.
    auto *menu = new QMenu(this);
    menu->setObjectName(u"lanAddressMenu"_s);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    for (const ShareState::LanChoice &choice : std::as_const(_lanChoices)) {
        // Addresses read left to right in every language.
        QAction *action =
            menu->addAction(u"\u2066"_s + choice.address + u"  ("_s + choice.interfaceName + u")\u2069"_s);
        action->setCheckable(true);
        // The check mark compares the host taken from lanUrl and the interface name with each
        // choice.
        action->setChecked(choice.address == _lanAddress && choice.interfaceName == _lanInterface);
        // The choice is captured by value, so the signal still carries it after _lanChoices is
        // replaced.
        connect(action, &QAction::triggered, this, [this, choice] { emit lanAddressChosen(choice); });
    }
    // The menu opens at the button's bottom-left corner.
    menu->popup(_lanButton->mapToGlobal(QPoint(0, _lanButton->height())));
}

QWidget *ShareLinkCard::_firewallNote()
{
    const WarningNote firewall = warningNote(this, u"firewallNote"_s, u"firewall"_s, 4);
    _firewallBox = firewall.box;
    _firewallText = firewall.text;
    QVBoxLayout *texts = firewall.texts;
    _firewallCommand = new QLabel(_firewallBox);
    _firewallCommand->setObjectName(u"firewallCommand"_s);
    _firewallCommand->setTextFormat(Qt::PlainText);
    _firewallCommand->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _firewallCommand->setLayoutDirection(Qt::LeftToRight);
    _firewallCommand->setWordWrap(true);
    QFont mono(u"monospace"_s);
    mono.setStyleHint(QFont::Monospace);
    mono.setPixelSize(12);
    _firewallCommand->setFont(mono);
    texts->addWidget(_firewallCommand);
    _firewallAction = new QPushButton(_firewallBox);
    _firewallAction->setObjectName(u"firewallAction"_s);
    _firewallAction->setProperty("variant", u"link"_s);
    _firewallAction->setCursor(Qt::PointingHandCursor);
    texts->addWidget(_firewallAction, 0, Qt::AlignLeading);
    connect(_firewallAction, &QPushButton::clicked, this, [this] {
        // Allowing takes precedence over copying; with neither, the click does nothing, and
        // setFirewall hides the button in that case.
        if (_firewall.canAllow)
            emit firewallAllowRequested();
        else if (!_firewall.command.isEmpty())
            emit firewallCommandCopied(_firewall.command);
    });
    _firewallBox->hide();
    return _firewallBox;
}

void ShareLinkCard::setFirewall(const FirewallVerdict &verdict)
{
    _firewall = verdict;
    // The whole note shows only when Blocked, the command line only with a command, and the action
    // only when there is something to allow or copy.
    const bool blocked = verdict.state == FirewallVerdict::State::Blocked;
    _firewallBox->setVisible(blocked);
    _firewallCommand->setVisible(blocked && !verdict.command.isEmpty());
    _firewallCommand->setText(verdict.command);
    _firewallAction->setVisible(blocked && (verdict.canAllow || !verdict.command.isEmpty()));
    // The note text and action label depend on canAllow and the command, so they are rewritten
    // here.
    _retranslate();
}

void ShareLinkCard::setShare(const ShareState &state, const std::optional<QString> &link)
{
    // Example: tried, no public link, no LAN address and no link gives neither flag, so only the
    // failed box shows.
    const bool generating = !state.shareUrl && !state.publicTried;
    const bool lanOnly = !state.shareUrl && state.publicTried && state.lanUrl;
    _hasLink = link.has_value();
    // With no link, the QR code and row keep their old text but are hidden below.
    if (link) {
        _qr->setText(*link);
        _row->setLink(*link);
    }
    _qrCard->setVisible(_hasLink);
    _row->setVisible(_hasLink);
    // The placeholder shows only while generating with nothing to show; a link during generation
    // shows the QR code with the generating box under it.
    _skeleton->setVisible(generating && !_hasLink);
    _generating->setVisible(generating);
    _lanNote->setVisible(lanOnly);
    _failed->setVisible(!_hasLink && !generating);
    _hint->setVisible(_hasLink);

    // A reason counts only after the attempt ended without a public link; reach counts only with a
    // public link and is otherwise Unchecked. So the reason box shows either a failure reason or
    // an unreachable public link, and the reach text shows only when Verified.
    _reason = !state.shareUrl && state.publicTried ? state.publicReason : PublicReason::None;
    _reasonAddress = state.publicAddress;
    _reach = state.shareUrl ? state.publicReach : ShareState::Reach::Unchecked;
    _reachDetail = state.publicReachDetail;
    _reasonBox->setVisible(_reason != PublicReason::None || _reach == ShareState::Reach::Unreachable);
    _reachText->setVisible(_reach == ShareState::Reach::Verified);

    _lanChoices = state.lanChoices;
    _lanInterface = state.lanInterface;
    // Only the host is kept, to match against the menu's choices.
    _lanAddress = state.lanUrl ? QUrl(*state.lanUrl).host() : QString();
    // The address button shows only with a LAN address and more than one choice to pick from.
    _lanButton->setVisible(state.lanUrl && _lanChoices.size() > 1);
    _retranslate();
}

void ShareLinkCard::changeEvent(QEvent *event)
{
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
    // When a link is already shown, the generating line uses the LAN variant of the text.
    _generatingText->setText(_hasLink ? t.shareLinkGeneratingLan() : t.shareLinkGenerating());

    // Addresses and network words keep their own left-to-right order inside any sentence.
    const auto isolated = [](const QString &text) -> QString { return u"\u2066"_s + text + u"\u2069"_s; };
    // _reach is other than Unchecked only with a public link, where _reason is None, so only one
    // of these two branches has something to say.
    if (_reach == ShareState::Reach::Unreachable) {
        _reasonText->setText(t.publicUnverified(isolated(_reachDetail)));
        _reasonAction->setText(PublicLinkTexts::action(t, PublicAction::Retry));
    } else {
        _reasonText->setText(PublicLinkTexts::reason(t, _reason, isolated(_reasonAddress)));
        _reasonAction->setText(PublicLinkTexts::action(t, publicActionOf(_reason)));
    }
    // An empty action label means there is no action, so the button hides.
    _reasonAction->setVisible(!_reasonAction->text().isEmpty());
    _reachText->setText(t.publicVerified());
    _lanButton->setText(t.shareLanAddresses() + u" \u25BE"_s);
    // shareFirewallWindows is used when the rule can be allowed or there is no command;
    // shareFirewallLinux when there is only a command to copy.
    _firewallText->setText(_firewall.canAllow || _firewall.command.isEmpty() ? t.shareFirewallWindows()
                                                                             : t.shareFirewallLinux());
    _firewallAction->setText(_firewall.canAllow ? t.shareFirewallAllow() : t.shareFirewallCopy());
}
