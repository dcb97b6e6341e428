/*
 * Builds the home screen: a drop zone wrapping an app bar and a centred column. The column holds
 * two banners (a share in progress, a receive session), a headline, the pick-files and receive
 * cards, and a drop hint. Banner visibility and texts follow the container's share and receive
 * controllers: their signals call _refresh, _refreshDownloading and _refreshReceive, and
 * _retranslate sets every text and then runs the refreshes. Dropped, pasted and picked files go to
 * addFilesFromPaths or the text-sharing helpers only while home is the top page of its router, so
 * input meant for a page above it is ignored.
 */
#include "screens/home_screen.h"

#include "app/app_container.h"
#include "components/add_files_from_paths.h"
#include "components/app_bar.h"
#include "components/card_button.h"
#include "components/elided_label.h"
#include "components/file_drop_zone.h"
#include "components/labels.h"
#include "components/paste_share.h"
#include "l10n/app_localizations.h"
#include "platform/gui/file_dialog.h"
#include "providers/category_counts_provider.h"
#include "receive/receive_controller.h"
#include "routing/app_router.h"
#include "settings/preference_keys.h"
#include "share/share_controller.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;

namespace {

// The brand logo with its corners rounded a little.
QPixmap logoPixmap(qreal dpr)
{
    // The pixmap is made in device pixels and marked with the ratio afterwards, so it lays out at
    // the logo's logical size. A logo metric of 40 at ratio 1.5 gives a 60 px square, with the
    // corner radius scaled by the same factor.
    const int side = qRound(AppMetrics::Home::logo * dpr);
    QPixmap out(side, side);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), AppMetrics::Home::logoRadius * dpr,
                        AppMetrics::Home::logoRadius * dpr);
    p.setClipPath(clip);
    p.drawPixmap(QRect(0, 0, side, side), QPixmap(u":/brand/logo.png"_s));
    p.end();
    out.setDevicePixelRatio(dpr);
    return out;
}

} // namespace

HomeScreen::HomeScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , _container(container)
{
    setObjectName(u"homeScreen"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The zone hands dropped paths to _shareFromPaths, which drops them unless home is the only
    // page.
    _zone = new FileDropZone([this](const QStringList &paths) { _shareFromPaths(paths); }, this);
    outer->addWidget(_zone);

    auto *content = new QWidget(_zone);
    auto *page = new QVBoxLayout(content);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(_appBar());

    auto *body = new QWidget(content);
    body->setObjectName(u"homeBody"_s);
    // The column is never wider than the content width plus a page margin on each side.
    body->setMaximumWidth(AppMetrics::contentWidth + 2 * AppMetrics::pageMargin);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(AppMetrics::Home::columnPadding);
    column->setSpacing(0);

    column->addWidget(_activeBanner());
    column->addWidget(_receiveBanner());
    _headline = textLabel(u"headline"_s, body, u"homeHeadline"_s);
    _headline->setWordWrap(true);
    _subtitle = textLabel(u"bodySmall"_s, body, u"homeSubtitle"_s);
    _subtitle->setWordWrap(true);
    column->addWidget(_headline);
    column->addSpacing(AppMetrics::Home::headlineGap);
    column->addWidget(_subtitle);
    column->addSpacing(AppMetrics::Home::sectionGap);
    column->addWidget(_card());
    column->addSpacing(AppMetrics::Home::cardGap);
    column->addWidget(_receiveCard());
    column->addStretch(1);

    auto *hint = new QWidget(body);
    auto *hintColumn = new QVBoxLayout(hint);
    hintColumn->setContentsMargins(AppMetrics::Home::dropHintPadding);
    hintColumn->setSpacing(AppMetrics::Home::dropHintGap);
    hintColumn->addWidget(iconLabel(Glyph::fileDownload, AppMetrics::Home::dropHintIcon, AppColors::borderStrong, hint,
                                    u"dropHintIcon"_s),
                          0, Qt::AlignHCenter);
    _dropHint = textLabel(u"bodySmall"_s, hint, u"dropHint"_s);
    _dropHint->setAlignment(Qt::AlignCenter);
    _dropHint->setWordWrap(true);
    hintColumn->addWidget(_dropHint);
    _pasteHint = textLabel(u"caption"_s, hint, u"pasteHint"_s);
    _pasteHint->setAlignment(Qt::AlignCenter);
    _pasteHint->setWordWrap(true);
    hintColumn->addWidget(_pasteHint);
    column->addWidget(hint);
    column->addStretch(2);

    // Centred, as wide as the window allows up to the column's width.
    auto *centre = new QHBoxLayout;
    centre->addStretch(1);
    // Stretch 100 against 1 on either side: the body takes nearly all the width up to its maximum,
    // and any width beyond that is split equally between the two sides.
    centre->addWidget(body, 100);
    centre->addStretch(1);
    page->addLayout(centre, 1);
    _zone->setContent(content);

    // Each change of share state redraws the share banner, and download progress updates only its
    // receiver count.
    connect(&container.share(), &ShareController::changed, this, &HomeScreen::_refresh);
    connect(&container.share(), &ShareController::downloadProgressChanged, this, &HomeScreen::_refreshDownloading);
    connect(&container.receive(), &ReceiveController::stateChanged, this, &HomeScreen::_refreshReceive);
    // Pasted files go the way of dropped ones; pasted or dropped text becomes a text item.
    _zone->setOnText([this](const QString &text) {
        // Text is taken only when there is no router or home is the only page on it.
        if (const AppRouter *router = AppRouter::of(this); !router || !router->canPop())
            shareText(this, text, true, _container);
    });
    // The shortcut belongs to this widget, so it is checked against the router: it acts only while
    // home is the top page.
    auto *paste = new QShortcut(QKeySequence::Paste, this);
    connect(paste, &QShortcut::activated, this, [this] {
        if (const AppRouter *router = AppRouter::of(this); !router || router->isCurrent(this))
            shareClipboard(this, true, _container);
    });
    container.categoryCounts().watch(); // computed for the phone layout; the desktop shows none
    // Runs last because it sets the text of every label built above and reads both controllers
    // through the refreshes.
    _retranslate();
}

QWidget *HomeScreen::_appBar()
{
    auto *bar = new AppBar(this, AppBar::TitleAlignment::Leading);
    auto *logo = new QLabel(bar);
    logo->setObjectName(u"brandLogo"_s);
    logo->setFixedSize(AppMetrics::Home::logo, AppMetrics::Home::logo);
    logo->setPixmap(logoPixmap(devicePixelRatioF()));
    bar->addLeading(logo);
    // The bar's default margins are replaced after its contents are added.
    bar->layout()->setContentsMargins(AppMetrics::Home::appBarPadding);
    // The product name, the same in every language.
    bar->setTitle(u"Ferrybox"_s);

    _settings = new QPushButton(bar);
    _settings->setObjectName(u"settingsButton"_s);
    _settings->setProperty("variant", u"icon"_s);
    _settings->setCursor(Qt::PointingHandCursor);
    // The settings icon is built for left-to-right only; changeEvent does not redraw it on a
    // direction change.
    _settings->setIcon(MaterialIcons::icon(Glyph::settings, AppMetrics::iconSize, QColor::fromRgba(AppColors::text),
                                           Qt::LeftToRight, MaterialIcons::Style::Outlined));
    _settings->setIconSize(QSize(AppMetrics::iconSize, AppMetrics::iconSize));
    connect(_settings, &QPushButton::clicked, this, [this] {
        if (AppRouter *router = AppRouter::of(this))
            router->push(u"/settings"_s);
    });
    bar->addAction(_settings);
    return bar;
}

QWidget *HomeScreen::_activeBanner()
{
    _banner = new CardButton(this);
    _banner->setObjectName(u"activeBanner"_s);
    auto *row = new QHBoxLayout(_banner);
    row->setContentsMargins(AppMetrics::rowCardPadding);
    row->setSpacing(AppMetrics::Home::bannerGap);
    _bannerIcon =
        iconLabel(Glyph::wifiTethering, AppMetrics::Home::bannerIcon, AppColors::sharingIcon, _banner, u"bannerIcon"_s);
    row->addWidget(_bannerIcon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(AppMetrics::lineGap);
    _bannerTitle = textLabel(u"emphasis"_s, _banner, u"bannerTitle"_s);
    _bannerSubtitle = textLabel(u"bodySmall"_s, _banner, u"bannerSubtitle"_s);
    texts->addWidget(_bannerTitle);
    // Beside the item count while receivers download: how many; it gives way in a narrow window.
    auto *subtitleLine = new QHBoxLayout;
    subtitleLine->setSpacing(0);
    subtitleLine->addWidget(_bannerSubtitle);
    _bannerDownloading = new ElidedLabel(_banner);
    _bannerDownloading->setObjectName(u"bannerDownloading"_s);
    _bannerDownloading->setProperty("textRole", u"emphasisSmall"_s);
    _bannerDownloading->setStyleSheet(u"color: %1;"_s.arg(QColor::fromRgba(AppColors::sharingTitle).name()));
    _bannerDownloading->hide();
    // The subtitle keeps its width and the receiver count takes the stretch, so in a narrow window
    // the count is the part that is shortened.
    subtitleLine->addWidget(_bannerDownloading, 1);
    texts->addLayout(subtitleLine);
    row->addLayout(texts, 1);
    _bannerChevron =
        iconLabel(Glyph::chevronRight, AppMetrics::iconSize, AppColors::sharingIcon, _banner, u"bannerChevron"_s);
    row->addWidget(_bannerChevron);
    connect(_banner, &CardButton::clicked, this, [this] {
        if (AppRouter *router = AppRouter::of(this))
            router->push(u"/share"_s);
    });

    // The gap below the banner belongs to it: it goes when the banner goes.
    _bannerBox = new QWidget(this);
    auto *box = new QVBoxLayout(_bannerBox);
    box->setContentsMargins(0, 0, 0, AppMetrics::Home::sectionGap);
    box->addWidget(_banner);
    return _bannerBox;
}

CardButton *HomeScreen::_card()
{
    _pickCard = new CardButton(this);
    _pickCard->setObjectName(u"pickFilesCard"_s);
    auto *row = new QHBoxLayout(_pickCard);
    row->setContentsMargins(AppMetrics::Home::pickCardPadding);
    row->setSpacing(AppMetrics::Home::pickCardGap);

    auto *badge = new QLabel(_pickCard);
    badge->setObjectName(u"pickFilesBadge"_s);
    badge->setFixedSize(AppMetrics::Home::pickBadge, AppMetrics::Home::pickBadge);
    badge->setAlignment(Qt::AlignCenter);
    badge->setPixmap(MaterialIcons::pixmap(Glyph::folderOpen, AppMetrics::Home::pickBadgeIcon,
                                           QColor::fromRgba(AppColors::accent), devicePixelRatioF()));
    row->addWidget(badge);
    _pickLabel = textLabel(u"emphasis"_s, _pickCard, u"pickFilesLabel"_s);
    row->addWidget(_pickLabel, 1);

    // The handler passes the screen and container, not this, so the coroutine can check after the
    // dialog whether the screen still exists.
    connect(_pickCard, &CardButton::clicked, this, [this] { _pickFilesAndShare(this, _container); });
    return _pickCard;
}

CardButton *HomeScreen::_receiveCard()
{
    _receiveButton = new CardButton(this);
    _receiveButton->setObjectName(u"receiveFilesCard"_s);
    auto *row = new QHBoxLayout(_receiveButton);
    row->setContentsMargins(AppMetrics::Home::pickCardPadding);
    row->setSpacing(AppMetrics::Home::pickCardGap);
    auto *badge = new QLabel(_receiveButton);
    badge->setObjectName(u"receiveFilesBadge"_s);
    badge->setFixedSize(AppMetrics::Home::pickBadge, AppMetrics::Home::pickBadge);
    badge->setAlignment(Qt::AlignCenter);
    // The same glyph as the receive banner's icon.
    badge->setPixmap(MaterialIcons::pixmap(static_cast<Glyph>(0xe168), AppMetrics::Home::pickBadgeIcon,
                                           QColor::fromRgba(AppColors::accent), devicePixelRatioF()));
    row->addWidget(badge);
    _receiveLabel = textLabel(u"emphasis"_s, _receiveButton, u"receiveFilesLabel"_s);
    row->addWidget(_receiveLabel, 1);
    connect(_receiveButton, &CardButton::clicked, this, &HomeScreen::_openReceive);
    return _receiveButton;
}

// Built like the share banner: the card and the gap below it sit in one box, which _refreshReceive
// shows only while a session is ready.
QWidget *HomeScreen::_receiveBanner()
{
    _receiveBannerCard = new CardButton(this);
    _receiveBannerCard->setObjectName(u"receiveBanner"_s);
    auto *row = new QHBoxLayout(_receiveBannerCard);
    row->setContentsMargins(AppMetrics::rowCardPadding);
    row->setSpacing(AppMetrics::Home::bannerGap);
    row->addWidget(iconLabel(static_cast<Glyph>(0xe168), AppMetrics::Home::bannerIcon, AppColors::onPrimaryContainer,
                             _receiveBannerCard, u"receiveBannerIcon"_s));
    auto *texts = new QVBoxLayout;
    texts->setSpacing(AppMetrics::lineGap);
    _receiveBannerTitle = textLabel(u"emphasis"_s, _receiveBannerCard, u"receiveBannerTitle"_s);
    _receiveBannerSubtitle = textLabel(u"bodySmall"_s, _receiveBannerCard, u"receiveBannerSubtitle"_s);
    texts->addWidget(_receiveBannerTitle);
    texts->addWidget(_receiveBannerSubtitle);
    row->addLayout(texts, 1);
    _receiveBannerChevron = iconLabel(Glyph::chevronRight, AppMetrics::iconSize, AppColors::onPrimaryContainer,
                                      _receiveBannerCard, u"receiveBannerChevron"_s);
    row->addWidget(_receiveBannerChevron);
    connect(_receiveBannerCard, &CardButton::clicked, this, &HomeScreen::_openReceive);

    _receiveBannerBox = new QWidget(this);
    auto *box = new QVBoxLayout(_receiveBannerBox);
    box->setContentsMargins(0, 0, 0, AppMetrics::Home::sectionGap);
    box->addWidget(_receiveBannerCard);
    return _receiveBannerBox;
}

void HomeScreen::_openReceive()
{
    ReceiveController &receive = _container.receive();
    // A running session is shown as it is; otherwise a new one opens (its failure shows there).
    if (!receive.running())
        receive.start(QString(), PreferenceKeys::receiveAskFirst.read(_container.prefs()).value_or(true));
    // The receive page is opened even if start() failed, so the failure is shown there.
    if (AppRouter *router = AppRouter::of(this))
        router->push(u"/receive"_s);
}

// The banner shows only for the Ready status; its subtitle gives the number of files received so
// far.
void HomeScreen::_refreshReceive()
{
    const ReceiveController::State state = _container.receive().state();
    const bool running = state->status == ReceiveState::Status::Ready;
    _receiveBannerBox->setVisible(running);
    if (running)
        _receiveBannerSubtitle->setText(AppLocalizations::of(this).homeReceiveBannerSubtitle(state->receivedFiles));
}

// A language change resets every text. A direction change redraws both chevrons for the new
// direction, since their pixmaps were made for the old one.
void HomeScreen::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::LanguageChange: _retranslate(); break;
    case QEvent::LayoutDirectionChange:
        _bannerChevron->setPixmap(MaterialIcons::pixmap(Glyph::chevronRight, AppMetrics::iconSize,
                                                        QColor::fromRgba(AppColors::sharingIcon), devicePixelRatioF(),
                                                        layoutDirection()));
        _receiveBannerChevron->setPixmap(MaterialIcons::pixmap(Glyph::chevronRight, AppMetrics::iconSize,
                                                               QColor::fromRgba(AppColors::onPrimaryContainer),
                                                               devicePixelRatioF(), layoutDirection()));
        break;
    default: break;
    }
    QWidget::changeEvent(event);
}

// The paste hint names the platform's own text for the paste shortcut, so it matches the key the
// user actually presses.
void HomeScreen::_retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    _settings->setToolTip(t.settingsTitle());
    _settings->setAccessibleName(t.settingsTitle());
    _bannerTitle->setText(t.homeShareInProgress());
    _headline->setText(t.homeHeadline());
    _subtitle->setText(t.homeSubtitle());
    _pickLabel->setText(t.pickerPickFiles());
    _pickCard->setAccessibleName(t.pickerPickFiles());
    _receiveLabel->setText(t.homeReceiveFiles());
    _receiveButton->setAccessibleName(t.homeReceiveFiles());
    _receiveBannerTitle->setText(t.homeReceiveInProgress());
    _receiveBannerCard->setAccessibleName(t.homeReceiveInProgress());
    _dropHint->setText(t.homeDropHint());
    _pasteHint->setText(t.homePasteHint(QKeySequence(QKeySequence::Paste).toString(QKeySequence::NativeText)));
    _refresh();
    _refreshReceive();
}

// The share banner shows only while a share is active; its subtitle counts the shared files. The
// receiver count is refreshed in either case.
void HomeScreen::_refresh()
{
    const ShareController::State state = _container.share().state();
    _bannerBox->setVisible(state->active);
    if (state->active) {
        const AppLocalizations &t = AppLocalizations::of(this);
        _bannerSubtitle->setText(t.homeActiveBannerSubtitle(state->files.size()));
        _banner->setAccessibleName(t.homeShareInProgress());
    }
    _refreshDownloading();
}

// Hidden at 0 receivers. With 2 receivers it reads the separator "  ·  " followed by the localized
// count, placed right after the subtitle.
void HomeScreen::_refreshDownloading()
{
    const int receivers = _container.share().downloadProgress()->receivers;
    _bannerDownloading->setVisible(receivers > 0);
    if (receivers > 0)
        _bannerDownloading->setText(u"  ·  "_s + AppLocalizations::of(this).shareReceiversDownloading(receivers));
}

void HomeScreen::_shareFromPaths(const QStringList &paths)
{
    // Another page lies above home: the drop is not ours.
    if (const AppRouter *router = AppRouter::of(this); router && router->canPop())
        return;
    addFilesFromPaths(this, paths, true, _container);
}

// A cancelled dialog or an empty choice ends here, and empty paths are dropped from the list. The
// dialog may outlive the screen: the QPointer catches a deleted screen, and isMounted catches one
// that was taken off its router's stack. In either case no files are added. A live screen outside
// any router still adds them.
QCoro::Task<> HomeScreen::_pickFilesAndShare(QWidget *screen, AppContainer &container)
{
    QPointer<QWidget> self(screen);
    const std::optional<QStringList> chosen = co_await container.fileDialog().openFiles(screen);
    if (!chosen || chosen->isEmpty())
        co_return;
    QStringList paths;
    for (const QString &path : *chosen) {
        if (!path.isEmpty())
            paths.append(path);
    }
    const AppRouter *router = self ? AppRouter::of(self) : nullptr;
    if (!self || (router && !router->isMounted(self)))
        co_return;
    co_await addFilesFromPaths(self, paths, true, container);
}
