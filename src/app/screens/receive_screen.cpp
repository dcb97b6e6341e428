/*
 * Builds the receive page over a controller held by reference from the container, and redraws it
 * from the controller's state on every stateChanged. Any status but Ready swaps the scrolling
 * session for a failure box, and only Ready fills in the link, QR code, folder, ask-first switch,
 * question and files. User actions go back to the controller (answer, setAskFirst, moveTo,
 * retryPublic, stop) or out to the router, clipboard, file dialog and URL opener taken from the
 * container. A one-second timer runs only while a question is open, so the question's countdown
 * keeps moving between state changes.
 */
#include "screens/receive_screen.h"

#include "app/app_container.h"
#include "components/app_bar.h"
#include "components/card_button.h"
#include "components/copy_notice.h"
#include "components/labels.h"
#include "components/link_row.h"
#include "components/qr_view.h"
#include "components/toggle_switch.h"
#include "l10n/app_localizations.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/file_dialog.h"
#include "platform/gui/url_opener.h"
#include "receive/receive_controller.h"
#include "receive_detail/public_link_note.h"
#include "receive_detail/question_card.h"
#include "receive_detail/received_files_card.h"
#include "routing/app_router.h"
#include "screens/share_detail_screen.h"
#include "settings/preference_keys.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QDir>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// A path on one line: cut in the middle when it is too long, so both the drive or home folder
// and the session's own folder stay readable. Paths read left to right in every language.
class PathLabel : public QLabel
{
public:
    explicit PathLabel(QWidget *parent)
        : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        // An ignored horizontal size policy lets the layout give the label less than the full
        // path's width; _fit then shortens the text to whatever width it gets.
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    }
    // The full path is kept for the tooltip and for path(). The text shown is always recomputed
    // from it, never from the shortened text.
    void setPath(const QString &path)
    {
        _path = path;
        setToolTip(path);
        _fit();
    }
    QString path() const { return _path; }

protected:
    // The cut depends on the width available, so every resize shortens the path again from the
    // full text.
    void resizeEvent(QResizeEvent *event) override
    {
        QLabel::resizeEvent(event);
        _fit();
    }
    void changeEvent(QEvent *event) override
    {
        QLabel::changeEvent(event);
        // A change of direction moves the leading edge, so the alignment has to be set again.
        if (event->type() == QEvent::LayoutDirectionChange)
            _fit();
    }

private:
    void _fit()
    {
        // qMax keeps the width passed to elidedText from going below zero before the label has
        // been laid out.
        const QString shown = fontMetrics().elidedText(_path, Qt::ElideMiddle, qMax(0, contentsRect().width()));
        // The path is wrapped in the same pair of marks the settings page puts around a server
        // address, so it keeps its own left-to-right order inside a right-to-left window.
        setText(QChar(0x2066) + shown + QChar(0x2069));
        // QLabel aligns by the text's own direction; the line belongs at the layout's leading edge.
        setAlignment(Qt::AlignAbsolute | Qt::AlignVCenter | (isRightToLeft() ? Qt::AlignRight : Qt::AlignLeft));
    }
    QString _path;
};

} // namespace

// Widgets are built top to bottom: app bar, failure box, scroll area with the cards, then the
// bottom bar. The failure box and the scroll area both get stretch 1, and _refresh shows only one
// of them, so the visible one takes all the height.
ReceiveScreen::ReceiveScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , _container(container)
    , _receive(container.receive())
{
    setObjectName(u"receivePage"_s);
    auto *page = new QVBoxLayout(this);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(_appBar());

    // Why the session could not start, in place of the session.
    _failedBox = new QWidget(this);
    auto *centre = new QVBoxLayout(_failedBox);
    centre->addStretch(1);
    centre->addWidget(
        iconLabel(MaterialIcons::Glyph::errorOutline, 40, AppColors::error, _failedBox, u"receiveFailedIcon"_s), 0,
        Qt::AlignCenter);
    // The reason text is filled in only by _refresh, and only while the status is Failed.
    _failed = textLabel(u"body"_s, _failedBox, u"receiveFailedText"_s);
    _failed->setAlignment(Qt::AlignCenter);
    _failed->setWordWrap(true);
    _failed->setMaximumWidth(AppMetrics::contentWidth);
    // The stretches on either side, with the label at factor 100, keep the capped-width text
    // centred when the window is wider than contentWidth.
    auto *reason = new QHBoxLayout;
    reason->addStretch(1);
    reason->addWidget(_failed, 100);
    reason->addStretch(1);
    centre->addLayout(reason);
    centre->addStretch(1);
    page->addWidget(_failedBox, 1);

    _scroll = new QScrollArea(this);
    _scroll->setObjectName(u"receiveScroll"_s);
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Parented at once: the cards take their texts from the window while they are made.
    auto *scrolled = new QWidget(this);
    scrolled->setObjectName(u"scrollContent"_s);
    auto *row = new QHBoxLayout(scrolled);
    row->setContentsMargins(0, 0, 0, 0);
    auto *columnBox = new QWidget(scrolled);
    // The column is capped at the content width plus both page margins, and centred by the
    // stretches added to row further down.
    columnBox->setMaximumWidth(AppMetrics::contentWidth + 2 * AppMetrics::pageMargin);
    auto *column = new QVBoxLayout(columnBox);
    column->setContentsMargins(AppMetrics::pageMargin, 8, AppMetrics::pageMargin, AppMetrics::pageMargin);
    column->setSpacing(AppMetrics::gap);
    // The question goes first: it is what the user has to act on.
    _question = new QuestionCard(columnBox);
    connect(_question, &QuestionCard::answered, this,
            [this](const QByteArray &sender, bool accept) { _receive.answer(sender, accept); });
    column->addWidget(_question);
    column->addWidget(_linkCard());
    _files = new ReceivedFilesCard(columnBox);
    connect(_files, &ReceivedFilesCard::showFolderRequested, this, &ReceiveScreen::_showFolder);
    column->addWidget(_files);
    column->addWidget(_settingsCard());
    column->addStretch(1);
    row->addStretch(1);
    row->addWidget(columnBox, 100);
    row->addStretch(1);
    _scroll->setWidget(scrolled);
    page->addWidget(_scroll, 1);
    page->addWidget(_bottomBar());

    // The question's countdown moves every second while it is open.
    _clock = new QTimer(this);
    _clock->setInterval(1000);
    connect(_clock, &QTimer::timeout, this, &ReceiveScreen::_tick);

    // Every state change of the controller redraws the whole page through _refresh, which is the
    // only place the widgets take values from the session.
    connect(&_receive, &ReceiveController::stateChanged, this, &ReceiveScreen::_refresh);
    _retranslate();
}

// Example: a public link whose url is still empty, together with an empty lanUrl, returns
// localUrl; once the public url has text, it wins over both.
QString ReceiveScreen::shownLink(const ReceiveState &state)
{
    // As on the share screen: the LAN link stands in while the public one is made.
    if (state.publicLink && !state.publicLink->url.isEmpty())
        return state.publicLink->url;
    return state.lanUrl.isEmpty() ? state.localUrl : state.lanUrl;
}

AppBar *ReceiveScreen::_appBar()
{
    // The title sits at the leading edge so the sharing badge added below can take the trailing
    // side of the bar.
    _bar = new AppBar(this, AppBar::TitleAlignment::Leading);
    _bar->addBackButton();
    // The sharing badge's look: something is open to other devices.
    auto *badge = new QFrame(this);
    // The badge is kept so _refresh can hide it whenever the session is not Ready.
    _badge = badge;
    badge->setObjectName(u"statusBadge"_s);
    badge->setFixedHeight(28);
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
    _bar->addAction(badge);
    _bar->layout()->setContentsMargins(8, 0, 16, 0);
    return _bar;
}

QWidget *ReceiveScreen::_linkCard()
{
    auto *card = new QFrame(this);
    card->setObjectName(u"receiveLinkCard"_s);
    card->setProperty("card", true);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(AppMetrics::cardPadding, AppMetrics::cardPadding, AppMetrics::cardPadding, 18);
    column->setSpacing(14);
    auto *qrCard = new QFrame(card);
    qrCard->setObjectName(u"qrCard"_s);
    auto *qrBox = new QVBoxLayout(qrCard);
    qrBox->setContentsMargins(8, 8, 8, 8);
    // The QR code carries the same text as the link row; _refresh sets both from shownLink.
    _qr = new QrView(qrCard);
    _qr->setObjectName(u"receiveQr"_s);
    qrBox->addWidget(_qr);
    column->addWidget(qrCard, 0, Qt::AlignHCenter);
    _link = new LinkRow(card);
    connect(_link, &LinkRow::copyRequested, this, [this](const QString &link) {
        // Copying goes through the container's clipboard and shows a toast with the share screen's
        // "copied" text.
        CopyNotice::_copyWithToast(this, _container.clipboard(), link, AppLocalizations::of(this).shareCopiedLink());
    });
    connect(_link, &LinkRow::openRequested, this,
            [this](const QString &link) { ShareDetailScreen::_openInBrowser(this, _container.urlOpener(), link); });
    column->addWidget(_link);
    // The local-only notice is shown by _refresh only when there is neither a LAN URL nor a public
    // URL to offer.
    _localOnly = textLabel(u"bodySmall"_s, card, u"receiveLocalOnly"_s);
    _localOnly->setWordWrap(true);
    _localOnly->setAlignment(Qt::AlignCenter);
    column->addWidget(_localOnly);
    _publicNote = new PublicLinkNote(card);
    // Each action from the note is routed through _onPublicAction: retry, or open settings at the
    // server field.
    connect(_publicNote, &PublicLinkNote::actionRequested, this, &ReceiveScreen::_onPublicAction);
    column->addWidget(_publicNote);
    _hint = textLabel(u"note"_s, card, u"receiveLinkHint"_s);
    _hint->setAlignment(Qt::AlignCenter);
    _hint->setWordWrap(true);
    column->addWidget(_hint);
    return card;
}

QWidget *ReceiveScreen::_settingsCard()
{
    auto *card = new QFrame(this);
    card->setObjectName(u"receiveSettingsCard"_s);
    card->setProperty("card", true);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *folderRow = new QWidget(card);
    auto *folderLine = new QHBoxLayout(folderRow);
    folderLine->setContentsMargins(AppMetrics::Settings::switchRowPadding);
    folderLine->setSpacing(AppMetrics::Settings::tileGap);
    folderLine->addWidget(
        iconLabel(MaterialIcons::Glyph::folderOpen, 22, AppColors::textSecondary, folderRow, u"receiveFolderIcon"_s));
    auto *folderTexts = new QVBoxLayout;
    folderTexts->setSpacing(AppMetrics::lineGap);
    _folderHeading = textLabel(u"caption"_s, folderRow, u"receiveFolderHeading"_s);
    folderTexts->addWidget(_folderHeading);
    _folder = new PathLabel(folderRow);
    _folder->setObjectName(u"receiveFolder"_s);
    _folder->setProperty("textRole", u"body"_s);
    folderTexts->addWidget(_folder);
    folderLine->addLayout(folderTexts, 1);
    // The button is enabled by _refresh only while the session has no files.
    _change = new QPushButton(folderRow);
    _change->setObjectName(u"changeFolderButton"_s);
    _change->setCursor(Qt::PointingHandCursor);
    folderLine->addWidget(_change);
    connect(_change, &QPushButton::clicked, this, &ReceiveScreen::_changeFolder);
    column->addWidget(folderRow);

    auto *divider = new QFrame(card);
    divider->setProperty("divider", true);
    column->addWidget(divider);

    // A click anywhere on the row flips the switch, as on the settings page.
    auto *askRow = new CardButton(card);
    askRow->setObjectName(u"askFirstRow"_s);
    // NoFocus leaves keyboard focus to the switch, which the label names as its buddy.
    askRow->setFocusPolicy(Qt::NoFocus);
    auto *askLine = new QHBoxLayout(askRow);
    askLine->setContentsMargins(AppMetrics::Settings::switchRowPadding);
    askLine->setSpacing(AppMetrics::Settings::tileGap);
    auto *askTexts = new QVBoxLayout;
    askTexts->setSpacing(AppMetrics::lineGap);
    _askLabel = textLabel(u"body"_s, askRow, u"askFirstLabel"_s);
    _askLabel->setWordWrap(true);
    askTexts->addWidget(_askLabel);
    _askNote = textLabel(u"caption"_s, askRow, u"askFirstNote"_s);
    _askNote->setWordWrap(true);
    askTexts->addWidget(_askNote);
    askLine->addLayout(askTexts, 1);
    auto *toggle = new ToggleSwitch(askRow);
    toggle->setObjectName(u"askFirstSwitch"_s);
    _askLabel->setBuddy(toggle);
    _askSwitch = toggle;
    askLine->addWidget(toggle);
    // A row click only flips the switch. The switch's toggled signal is the one path to the
    // controller, so clicks and keys both end in setAskFirst.
    connect(askRow, &CardButton::clicked, toggle, &QAbstractButton::toggle);
    // _refresh sets the switch under a QSignalBlocker, so only a change made by the user reaches
    // setAskFirst.
    connect(toggle, &QAbstractButton::toggled, this, [this](bool on) { _receive.setAskFirst(on); });
    column->addWidget(askRow);
    return card;
}

QWidget *ReceiveScreen::_bottomBar()
{
    // bottomButtonBar fills _stopButton through the out pointer, and the connect on the next line
    // depends on that.
    _bottom = bottomButtonBar(this, u"stopReceivingButton"_s, &_stopButton);
    connect(_stopButton, &QPushButton::clicked, this, &ReceiveScreen::_stop);
    return _bottom;
}

void ReceiveScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void ReceiveScreen::showEvent(QShowEvent *event)
{
    _bar->showBackIfPoppable(this);
    QWidget::showEvent(event);
}

// Sets every fixed text first, then lets _refresh supply the texts that depend on the state, such
// as the failure reason, in the new language.
void ReceiveScreen::_retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    _bar->setTitle(t.receiveTitle());
    _statusText->setText(t.receiveStatus());
    _localOnly->setText(t.receiveLocalOnly());
    _hint->setText(t.receiveLinkHint());
    _folderHeading->setText(t.receiveFolder());
    _change->setText(t.receiveChangeFolder());
    _askLabel->setText(t.receiveAskFirst());
    _askNote->setText(t.receiveAskFirstNote());
    _stopButton->setText(t.receiveStop());
    _refresh();
}

void ReceiveScreen::_refresh()
{
    // The state is read once into a local, so every check below sees the same state.
    const ReceiveController::State state = _receive.state();
    const bool ready = state->status == ReceiveState::Status::Ready;
    const bool failed = state->status == ReceiveState::Status::Failed;
    // Any status but Ready shows the failure box in place of the scroll area; within it, the
    // reason text shows only for Failed, and the icon shows for any status but Ready.
    _scroll->setVisible(ready);
    _failedBox->setVisible(!ready);
    _failed->setVisible(failed);
    _badge->setVisible(ready);
    _bottom->setVisible(ready);
    if (failed)
        _failed->setText(AppLocalizations::of(this).receiveFailed(state->error));
    // When the status is not Ready, the timer stops and nothing below is touched, so the hidden
    // widgets keep their last values.
    if (!ready) {
        _clock->stop();
        return;
    }
    const QString link = shownLink(*state);
    // Each widget is compared first, so a redraw with an unchanged link does not set the QR code
    // or the row again.
    if (_qr->text() != link)
        _qr->setText(link);
    if (_link->link() != link)
        _link->setLink(link);
    const bool publicShown = state->publicLink && !state->publicLink->url.isEmpty();
    // Example: an empty lanUrl with no public link shows the local-only notice; a LAN URL, or a
    // public URL with text, hides it.
    _localOnly->setVisible(state->lanUrl.isEmpty() && !publicShown);
    _publicNote->setLink(state->publicLink, !state->lanUrl.isEmpty());
    static_cast<PathLabel *>(_folder)->setPath(QDir::toNativeSeparators(state->folder));
    // A session that has files keeps its folder; the choice applies to the next one.
    _change->setEnabled(state->files.isEmpty());
    {
        // The signals are blocked so that setting the switch from the state does not emit toggled
        // and write the same value back to the controller.
        const QSignalBlocker quiet(_askSwitch);
        _askSwitch->setChecked(state->askFirst);
    }
    _question->setQuestion(state->question);
    _question->setVisible(state->question.has_value());
    _files->setFiles(state->files);
    // An open question ticks at once, so the countdown is right before the first timeout, and then
    // every second. start() on a running timer restarts its interval.
    if (state->question) {
        _tick();
        _clock->start();
    } else {
        _clock->stop();
    }
}

// Gives the question card the controller's now(), from which the card draws its countdown.
void ReceiveScreen::_tick() { _question->setNow(_receive.now()); }

// The dialog opens at the controller's default base folder.
void ReceiveScreen::_changeFolder()
{
    const QString start = _receive.defaultBase();
    QPointer<ReceiveScreen> self(this);
    ReceiveController *receive = &_receive;
    PreferenceStore *prefs = &_container.prefs();
    // The coroutine gets everything as parameters rather than captures, because a coroutine frame
    // keeps copies of its parameters but not of a lambda's captures. The QPointer tells it whether
    // the screen is still there when the dialog returns.
    auto chosen = [](QPointer<ReceiveScreen> self, ReceiveController *receive, PreferenceStore *prefs,
                     QCoro::Task<std::optional<QString>> dialog) -> QCoro::Task<> {
        const std::optional<QString> folder = co_await std::move(dialog);
        // Cancelling, choosing an empty path, or closing the screen while the dialog is open
        // leaves the preference unchanged.
        if (!folder || folder->isEmpty() || !self)
            co_return;
        // The folder is saved even when the running session cannot move, so the next session
        // starts there.
        PreferenceKeys::receiveFolder.write(*prefs, *folder);
        // Nothing has arrived yet: the session moves to the new place and keeps its link.
        const ReceiveController::State state = receive->state();
        if (state->status == ReceiveState::Status::Ready && state->files.isEmpty())
            receive->moveTo(*folder);
    };
    // The dialog's task is handed to the coroutine, which awaits it; this method returns without
    // waiting for the choice.
    chosen(self, receive, prefs, _container.fileDialog().chooseFolder(this, start));
}

void ReceiveScreen::_showFolder()
{
    const QString folder = _receive.state()->folder;
    // There is no folder to open before the session has one.
    if (folder.isEmpty())
        return;
    UrlOpener &opener = _container.urlOpener();
    // The opening is queued with this screen as context, so Qt drops it if the screen is deleted
    // first. The folder is copied into the lambda, and the opener is held by reference from the
    // container.
    QTimer::singleShot(0, this, [&opener, folder] { opener.openUrl(QUrl::fromLocalFile(folder)); });
}

void ReceiveScreen::_onPublicAction(PublicAction action)
{
    switch (action) {
    // None asks for nothing, so the note's click is ignored.
    case PublicAction::None: return;
    // The controller tries again for a public link; the note follows through the next state
    // change.
    case PublicAction::Retry: _receive.retryPublic(); return;
    case PublicAction::SetUpServer:
    case PublicAction::ServerSettings:
        // Settings opens at the server field; saving there tries the public link again.
        if (AppRouter *router = AppRouter::of(this))
            router->push(u"/settings?field=server"_s);
        return;
    }
}

void ReceiveScreen::_stop()
{
    // The session is stopped before leaving, and the router then goes to "/" instead of popping,
    // whatever lies below this screen.
    _receive.stop();
    if (AppRouter *router = AppRouter::of(this))
        router->go(u"/"_s);
}
