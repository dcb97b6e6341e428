/*
 * The page for a running share. Until the share controller reports ready, it shows a spinner, or
 * an error icon and reason when the start failed. Once ready, it shows the link card and the files
 * card in a scrolled, centred column above a stop button. Each `changed` signal from the
 * controller runs `_refresh`, which switches what is visible, makes the files card once and starts
 * a firewall check. Firewall checks and the allow prompt run on a worker thread; `_firewallBusy`
 * allows one at a time and `_firewallAsked` skips repeat checks. Dropped paths, pasted items and
 * dropped text are added to the running share.
 */
#include "screens/share_detail_screen.h"

#include "app/app_container.h"
#include "components/add_files_from_paths.h"
#include "components/app_bar.h"
#include "components/copy_notice.h"
#include "components/file_drop_zone.h"
#include "components/paste_share.h"
#include "components/spinner.h"
#include "l10n/app_localizations.h"
#include "platform/gui/clipboard.h"
#include "platform/gui/url_opener.h"
#include "routing/app_router.h"
#include "selection/selected_files_provider.h"
#include "share/share_controller.h"
#include "share_detail/files_card.h"
#include "share_detail/share_link_card.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QEvent>
#include <QFutureWatcher>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QShortcut>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>

using namespace Qt::StringLiterals;

ShareDetailScreen::ShareDetailScreen(AppContainer &container, QWidget *parent)
    : ShareDetailScreen(container, container.share(), parent)
{ }

// Takes the controller apart from the container, so the page can show a controller other than
// `container.share()`.
ShareDetailScreen::ShareDetailScreen(AppContainer &container, ShareController &share, QWidget *parent)
    : QWidget(parent)
    , _container(container)
    , _share(share)
{
    setObjectName(u"sharePage"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The drop zone wraps the whole page, so a drop anywhere on it reaches `_addFromPaths`.
    _zone = new FileDropZone([this](const QStringList &paths) { _addFromPaths(paths); }, this);
    outer->addWidget(_zone);

    auto *content = new QWidget(_zone);
    auto *page = new QVBoxLayout(content);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    // The app bar and the bottom bar keep their own height, and the body takes the rest because of
    // its stretch of 1.
    page->addWidget(_appBar());
    page->addWidget(_shareBody(), 1);
    page->addWidget(_bottomBar());
    _zone->setContent(content);

    connect(&_share, &ShareController::changed, this, &ShareDetailScreen::_refresh);
    // A few times a second while receivers download; only the files card's rows change.
    connect(&_share, &ShareController::downloadProgressChanged, this, [this] {
        // The files card is null until the share is first ready, so earlier progress is dropped;
        // the card reads the current progress when it is made.
        if (_filesCard)
            _filesCard->setProgress(_share.downloadProgress());
    });
    // Pasted files and text, and dropped text, join the running share like dropped files.
    _zone->setOnText([this](const QString &text) { shareText(this, text, false, _container); });
    auto *paste = new QShortcut(QKeySequence::Paste, this);
    connect(paste, &QShortcut::activated, this, [this] {
        // With no router the paste always acts; with a router, only when this page is the current
        // route, so a page that is not the current route does not answer the paste.
        if (const AppRouter *router = AppRouter::of(this); !router || router->isCurrent(this))
            shareClipboard(this, false, _container);
    });
    // `_retranslate` ends in `_refresh`, which uses `_bar`, `_badge`, `_bottom` and the other
    // widgets, so it must come after all of them are built.
    _retranslate();
}

// Example: a state with only a LAN address gives that address; once the public link exists, it
// gives the public link instead. With neither set, the result is empty.
std::optional<QString> ShareDetailScreen::shownLink(const ShareState &state)
{
    // The LAN link works from the first second; it stands in while the public one is made.
    if (state.shareUrl)
        return state.shareUrl;
    return state.lanUrl;
}

AppBar *ShareDetailScreen::_appBar()
{
    // Kept so `_retranslate` can set the title and `showEvent` can decide about the back button.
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
    // Kept so `_refresh` can hide the badge when the share fails to start.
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
    // Plain text, so a translated string is never read as rich text.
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

    // `_progress` and `_scroll` both stretch in the same stack, and `_refresh` shows exactly one
    // of them, keyed on `ready`.
    _progress = new QWidget(body);
    auto *centre = new QVBoxLayout(_progress);
    auto *spinner = new Spinner(36, 3.5, _progress);
    spinner->setObjectName(u"shareProgress"_s);
    _spinner = spinner;
    centre->addStretch(1);
    centre->addWidget(spinner, 0, Qt::AlignCenter);
    _startFailedIcon = new QLabel(_progress);
    _startFailedIcon->setObjectName(u"startFailedIcon"_s);
    _startFailedIcon->setFixedSize(40, 40);
    // The icon is drawn once, at the device pixel ratio the page has at this point.
    _startFailedIcon->setPixmap(MaterialIcons::pixmap(MaterialIcons::Glyph::errorOutline, 40,
                                                      QColor::fromRgba(AppColors::error), devicePixelRatioF()));
    _startFailedIcon->hide();
    centre->addWidget(_startFailedIcon, 0, Qt::AlignCenter);
    _startFailed = new QLabel(_progress);
    _startFailed->setObjectName(u"startFailedText"_s);
    _startFailed->setProperty("textRole", u"body"_s);
    _startFailed->setTextFormat(Qt::PlainText);
    _startFailed->setAlignment(Qt::AlignCenter);
    _startFailed->setWordWrap(true);
    _startFailed->setMaximumWidth(AppMetrics::contentWidth);
    _startFailed->hide();
    // In a row of its own, so the wrapped reason gets the height its lines need.
    auto *reason = new QHBoxLayout;
    reason->addStretch(1);
    // A stretch of 100 against two side stretches of 1 gives the label almost all the width, up to
    // its maximum, and centres it.
    reason->addWidget(_startFailed, 100);
    reason->addStretch(1);
    centre->addLayout(reason);
    centre->addStretch(1);
    stack->addWidget(_progress, 1);

    _scroll = new QScrollArea(body);
    _scroll->setObjectName(u"shareScroll"_s);
    // Resizable, so the column follows the viewport width; with the horizontal bar off, content
    // never scrolls sideways.
    _scroll->setWidgetResizable(true);
    _scroll->setFrameShape(QFrame::NoFrame);
    _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *scrolled = new QWidget;
    scrolled->setObjectName(u"scrollContent"_s);
    auto *row = new QHBoxLayout(scrolled);
    row->setContentsMargins(0, 0, 0, 0);
    auto *columnBox = new QWidget(scrolled);
    // Capped at the content width plus one page margin on each side; the side stretches centre the
    // box in wider windows.
    columnBox->setMaximumWidth(AppMetrics::contentWidth + 2 * AppMetrics::pageMargin);
    _column = new QVBoxLayout(columnBox);
    _column->setContentsMargins(AppMetrics::pageMargin, 8, AppMetrics::pageMargin, AppMetrics::pageMargin);
    _column->setSpacing(AppMetrics::gap);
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
    _card = new ShareLinkCard(this);
    // The card only emits requests; this page does the copying, opening and firewall work with the
    // container's services.
    connect(_card, &ShareLinkCard::copyRequested, this, [this](const QString &link) {
        CopyNotice::_copyWithToast(this, _container.clipboard(), link, AppLocalizations::of(this).shareCopiedLink());
    });
    connect(_card, &ShareLinkCard::openRequested, this,
            [this](const QString &link) { _openInBrowser(this, _container.urlOpener(), link); });
    connect(_card, &ShareLinkCard::publicActionRequested, this, &ShareDetailScreen::_onPublicAction);
    // The new choice comes back through `changed`, and `_refresh` then passes the new link to the
    // card.
    connect(_card, &ShareLinkCard::lanAddressChosen, this,
            [this](const ShareState::LanChoice &choice) { _share.chooseLanAddress(choice); });
    connect(_card, &ShareLinkCard::firewallCommandCopied, this, [this](const QString &command) {
        CopyNotice::_copyWithToast(this, _container.clipboard(), command,
                                   AppLocalizations::of(this).shareFirewallCopy());
    });
    connect(_card, &ShareLinkCard::firewallAllowRequested, this, &ShareDetailScreen::_allowFirewall);
    return _card;
}

QWidget *ShareDetailScreen::_bottomBar()
{
    // `bottomButtonBar` fills `_stopButton` through the out-pointer, which must be set before the
    // `connect` below.
    _bottom = bottomButtonBar(this, u"stopButton"_s, &_stopButton);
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
    // Checked on every show, because whether this page can be popped depends on the router's stack
    // at that moment.
    _bar->showBackIfPoppable(this);
    QWidget::showEvent(event);
}

void ShareDetailScreen::_retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    _bar->setTitle(t.shareDetailTitle());
    _statusText->setText(t.shareStatusSharing());
    _stopButton->setText(t.shareStop());
    _refresh();
}

void ShareDetailScreen::_refresh()
{
    const ShareController::State state = _share.state();
    const bool ready = state->ready;
    // Three cases. Ready: the scroll area and stop bar are shown. Not ready with no failure: only
    // the spinner is shown. Not ready with a failure: the icon and reason are shown, the stop bar
    // stays and the badge goes.
    const bool failed = !ready && state->failure != ShareState::Failure::None;
    _progress->setVisible(!ready);
    _scroll->setVisible(ready);
    // A share that cannot get ready can still be stopped.
    _bottom->setVisible(ready || failed);
    _spinner->setVisible(!failed);
    _startFailedIcon->setVisible(failed);
    _startFailed->setVisible(failed);
    // Nothing is shared while the share cannot start; the badge would say otherwise.
    _badge->setVisible(!failed);
    if (failed) {
        const AppLocalizations &t = AppLocalizations::of(this);
        // A bind failure gets its own text; any other failure uses the network text.
        _startFailed->setText(state->failure == ShareState::Failure::Bind ? t.shareFailedBind()
                                                                          : t.shareFailedNetwork());
    }
    // The cards are left untouched until the share is ready.
    if (!ready)
        return;

    if (!_filesCard) {
        // Made once the share is ready, so its folding is decided by the share's own items.
        _filesCard = new FilesCard(state, _container.clipboard(), this);
        _filesCard->setProgress(_share.downloadProgress());
        // Index 1 places the files card after the link card (index 0) and before the trailing
        // stretch.
        _column->insertWidget(1, _filesCard);
        _filesCard->show(); // now, not on a later turn of the loop
    } else {
        _filesCard->setState(state);
    }

    // This also runs when only the download state changed, so the card always shows the current
    // state and link.
    _card->setShare(*state, shownLink(*state));
    // Called on every refresh; `_checkFirewall` itself filters out repeats.
    _checkFirewall(*state);
}

void ShareDetailScreen::_onPublicAction(PublicAction action)
{
    switch (action) {
    case PublicAction::None: return;
    case PublicAction::Retry: _share.retryPublic(); return;
    // Both actions open the same settings route.
    case PublicAction::SetUpServer:
    case PublicAction::ServerSettings:
        // Settings opens at the server field; saving there tries the public link again.
        if (AppRouter *router = AppRouter::of(this))
            router->push(u"/settings?field=server"_s);
        return;
    }
}

void ShareDetailScreen::_checkFirewall(const ShareState &state)
{
    // `QUrl::port()` gives -1 when the URL has no port, so such links are skipped.
    if (!state.lanUrl || !_share.server())
        return;
    const int port = QUrl(*state.lanUrl).port();
    if (port <= 0)
        return;
    // For example, port 8080 on interface eth0 gives the key "8080 eth0". A refresh with the same
    // key does nothing, while a new port or interface is checked again.
    const QString key = QString::number(port) + u' ' + state.lanInterface;
    if (key == _firewallAsked || _firewallBusy)
        return;
    _firewallAsked = key;
    _firewallBusy = true;
    // The shared pointer copied into the worker lambda keeps the firewall alive while the check
    // runs.
    const std::shared_ptr<Firewall> firewall = _container.sharedFirewall();
    auto *watcher = new QFutureWatcher<FirewallVerdict>(this);
    // The `finished` handler runs on the page's thread, so it can touch widgets and the busy flag.
    connect(watcher, &QFutureWatcher<FirewallVerdict>::finished, this, [this, watcher] {
        watcher->deleteLater();
        _firewallBusy = false;
        _card->setFirewall(watcher->result());
        _refresh(); // the adapter may have changed meanwhile
    });
    const QString interfaceName = state.lanInterface;
    watcher->setFuture(
        QtConcurrent::run([firewall, port, interfaceName] { return firewall->check(quint16(port), interfaceName); }));
}

void ShareDetailScreen::_allowFirewall()
{
    // This flag is shared with `_checkFirewall`, so an allow request made while a check runs is
    // ignored.
    if (_firewallBusy)
        return;
    _firewallBusy = true;
    const std::shared_ptr<Firewall> firewall = _container.sharedFirewall();
    auto *watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher] {
        watcher->deleteLater();
        _firewallBusy = false;
        // Asked again whatever the prompt's answer: the firewall says what holds now.
        _firewallAsked.clear();
        _refresh();
    });
    // The elevation prompt waits for the user; the window does not.
    watcher->setFuture(QtConcurrent::run([firewall] { return firewall->allow(); }));
}

void ShareDetailScreen::_addFromPaths(const QStringList &paths)
{
    // The screen is already open: the files join the share and nothing else opens.
    addFilesFromPaths(this, paths, false, _container);
}

void ShareDetailScreen::_stop()
{
    // Stops the share and clears the selection, then replaces the route with home using `go`
    // rather than `push`.
    _share.stop();
    _container.selection().clear();
    if (AppRouter *router = AppRouter::of(this))
        router->go(u"/"_s);
}

void ShareDetailScreen::_openInBrowser(QObject *context, UrlOpener &opener, const QString &url)
{
    // Only http or https URLs that parse strictly and have a host are opened; anything else is
    // silently ignored.
    const QUrl parsed(url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || parsed.host().isEmpty() || (scheme != u"http"_s && scheme != u"https"_s))
        return;
    // The browser may take a moment to answer; the tap does not wait for it.
    QTimer::singleShot(0, context, [&opener, parsed] { opener.openUrl(parsed); });
}
