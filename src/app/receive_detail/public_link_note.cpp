/*
 * Shows, under the receive screen's link, any of three stacked parts: a spinner row while the
 * public link is being made, a note that the link works on the local network only, and a warning
 * box with the reason and a link-style action button. setLink stores the link and the LAN flag and
 * picks which parts are visible. _retranslate fills every text from them, and runs again on a
 * language change.
 */
#include "receive_detail/public_link_note.h"

#include "components/labels.h"
#include "components/spinner.h"
#include "l10n/app_localizations.h"
#include "l10n/public_link_texts.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;

namespace {

constexpr auto wifi = static_cast<Glyph>(0xe63e);

// Asks for its whole text on one line, so it wraps only when the card is too narrow for it.
class OneLineLabel : public QLabel
{
public:
    using QLabel::QLabel;
    QSize sizeHint() const override
    {
        // The width is the full text advance plus two pixels, and only the height comes from
        // QLabel's own hint.
        return {fontMetrics().horizontalAdvance(text()) + 2, QLabel::sizeHint().height()};
    }
};

} // namespace

PublicLinkNote::PublicLinkNote(QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"publicLinkNote"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);

    _generating = new QWidget(this);
    _generating->setObjectName(u"linkGenerating"_s);
    auto *making = new QHBoxLayout(_generating);
    making->setContentsMargins(0, 0, 0, 0);
    making->setSpacing(10);
    making->addStretch(1);
    making->addWidget(new Spinner(16, 2, _generating));
    _generatingText = textLabel(u"bodySmall"_s, _generating, u"linkGeneratingText"_s);
    _generatingText->setWordWrap(true);
    making->addWidget(_generatingText, 100);
    making->addStretch(1);
    column->addWidget(_generating);

    _lanOnly = new QWidget(this);
    _lanOnly->setObjectName(u"lanOnlyNote"_s);
    auto *lan = new QHBoxLayout(_lanOnly);
    lan->setContentsMargins(0, 0, 0, 0);
    lan->setSpacing(6);
    lan->addStretch(1);
    lan->addWidget(iconLabel(wifi, 16, AppColors::warning, _lanOnly, u"lanOnlyIcon"_s));
    // Made by hand rather than with textLabel so that the one-line size hint applies; the text
    // role and the plain format are therefore set here.
    _lanOnlyText = new OneLineLabel(_lanOnly);
    _lanOnlyText->setObjectName(u"lanOnlyText"_s);
    _lanOnlyText->setProperty("textRole", u"caption"_s);
    _lanOnlyText->setTextFormat(Qt::PlainText);
    _lanOnlyText->setWordWrap(true);
    lan->addWidget(_lanOnlyText);
    lan->addStretch(1);
    column->addWidget(_lanOnly);

    // The theme draws the box as the share screen's.
    auto *box = new QFrame(this);
    // Kept as a plain widget pointer, because setLink only toggles its visibility.
    _reasonBox = box;
    box->setObjectName(u"publicReason"_s);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(10);
    row->addWidget(iconLabel(Glyph::errorOutline, 18, AppColors::warning, box, u"publicReasonIcon"_s), 0, Qt::AlignTop);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    _reasonText = textLabel(u"bodySmall"_s, box, u"publicReasonText"_s);
    _reasonText->setWordWrap(true);
    texts->addWidget(_reasonText);
    _action = new QPushButton(box);
    _action->setObjectName(u"publicReasonAction"_s);
    _action->setProperty("variant", u"link"_s);
    _action->setCursor(Qt::PointingHandCursor);
    texts->addWidget(_action, 0, Qt::AlignLeading);
    row->addLayout(texts, 1);
    // The action follows the reason of the link stored at click time; with no link, a click does
    // nothing.
    connect(_action, &QPushButton::clicked, this, [this] {
        if (_link)
            emit actionRequested(publicActionOf(_link->reason));
    });
    column->addWidget(box);
    // Starts hidden, with every text already filled.
    setLink(std::nullopt, false);
}

void PublicLinkNote::setLink(const std::optional<PublicTunnel::Link> &link, bool lan)
{
    _link = link;
    _lan = lan;
    // Example: a link with an empty url and tried false shows only the spinner row; once tried,
    // with lan set and a reason, the LAN note and the reason box both show. A non-empty url, or no
    // link at all, hides the whole note.
    const bool none = !link || !link->url.isEmpty();
    _generating->setVisible(!none && !link->tried);
    _lanOnly->setVisible(!none && link->tried && lan);
    _reasonBox->setVisible(!none && link->tried && link->reason != PublicReason::None);
    setVisible(!none);
    _retranslate();
}

void PublicLinkNote::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void PublicLinkNote::_retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    // The making text differs when the link shown works on the local network.
    _generatingText->setText(_lan ? t.shareLinkGeneratingLan() : t.shareLinkGenerating());
    _lanOnlyText->setText(t.shareLanOnly());
    const PublicReason reason = _link ? _link->reason : PublicReason::None;
    // Addresses keep their own left-to-right order inside any sentence.
    const QString address = _link ? u"\u2066"_s + _link->address + u"\u2069"_s : QString();
    _reasonText->setText(PublicLinkTexts::reason(t, reason, address));
    _action->setText(PublicLinkTexts::action(t, publicActionOf(reason)));
    // Whatever action yields no text leaves the button hidden.
    _action->setVisible(!_action->text().isEmpty());
}
