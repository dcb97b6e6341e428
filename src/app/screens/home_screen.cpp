#include "screens/home_screen.h"

#include "app_container.h"
#include "components/add_files_from_paths.h"
#include "components/app_bar.h"
#include "components/card_button.h"
#include "components/file_drop_zone.h"
#include "components/labels.h"
#include "l10n/app_localizations.h"
#include "platform/file_dialog.h"
#include "providers/category_counts_provider.h"
#include "routing/app_router.h"
#include "share/share_controller.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;

namespace {

// The brand logo at 28 by 28 with its corners rounded a little.
QPixmap logoPixmap(qreal dpr)
{
    const int side = qRound(28 * dpr);
    QPixmap out(side, side);
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::SmoothPixmapTransform);
    QPainterPath clip;
    clip.addRoundedRect(QRectF(0, 0, side, side), 6 * dpr, 6 * dpr);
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
    _zone = new FileDropZone([this](const QStringList &paths) { _shareFromPaths(paths); }, this);
    outer->addWidget(_zone);

    auto *content = new QWidget(_zone);
    auto *page = new QVBoxLayout(content);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    page->addWidget(_appBar());

    auto *body = new QWidget(content);
    body->setObjectName(u"homeBody"_s);
    body->setMaximumWidth(AppMetrics::contentWidth + 2 * AppMetrics::pageMargin);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(0);

    column->addWidget(_activeBanner());
    _headline = textLabel(u"headline"_s, body, u"homeHeadline"_s);
    _headline->setWordWrap(true);
    _subtitle = textLabel(u"bodySmall"_s, body, u"homeSubtitle"_s);
    _subtitle->setWordWrap(true);
    column->addWidget(_headline);
    column->addSpacing(6);
    column->addWidget(_subtitle);
    column->addSpacing(20);
    column->addWidget(_card());
    column->addStretch(1);

    auto *hint = new QWidget(body);
    auto *hintColumn = new QVBoxLayout(hint);
    hintColumn->setContentsMargins(0, 32, 0, 32);
    hintColumn->setSpacing(10);
    hintColumn->addWidget(iconLabel(Glyph::fileDownload, 64, 0xFFCBD5E1, hint, u"dropHintIcon"_s), 0, Qt::AlignHCenter);
    _dropHint = textLabel(u"bodySmall"_s, hint, u"dropHint"_s);
    _dropHint->setAlignment(Qt::AlignCenter);
    _dropHint->setWordWrap(true);
    hintColumn->addWidget(_dropHint);
    column->addWidget(hint);
    column->addStretch(2);

    // Centred, as wide as the window allows up to the column's width.
    auto *centre = new QHBoxLayout;
    centre->addStretch(1);
    centre->addWidget(body, 100);
    centre->addStretch(1);
    page->addLayout(centre, 1);
    _zone->setContent(content);

    connect(&container.share(), &ShareController::changed, this, &HomeScreen::_refresh);
    container.categoryCounts().watch(); // computed for the phone layout; the desktop shows none
    _retranslate();
}

QWidget *HomeScreen::_appBar()
{
    auto *bar = new AppBar(this, AppBar::TitleAlignment::Leading);
    auto *logo = new QLabel(bar);
    logo->setObjectName(u"brandLogo"_s);
    logo->setFixedSize(28, 28);
    logo->setPixmap(logoPixmap(devicePixelRatioF()));
    bar->addLeading(logo);
    bar->layout()->setContentsMargins(16, 0, 8, 0);
    // The product name, the same in every language.
    bar->setTitle(u"Ferrybox"_s);

    _settings = new QPushButton(bar);
    _settings->setObjectName(u"settingsButton"_s);
    _settings->setProperty("variant", u"icon"_s);
    _settings->setCursor(Qt::PointingHandCursor);
    _settings->setIcon(MaterialIcons::icon(Glyph::settings, 24, QColor::fromRgba(AppColors::text), Qt::LeftToRight,
                                           MaterialIcons::Style::Outlined));
    _settings->setIconSize(QSize(24, 24));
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
    _banner->setStyleSheet(u"CardButton#activeBanner { background: #DCFCE7; border: 1px solid #BBF7D0; }"
                           "CardButton#activeBanner:hover { background: #D1FADF; }"
                           "CardButton#activeBanner:pressed { background: #BBF7D0; }"
                           "CardButton#activeBanner:focus { border-color: #22C55E; }"
                           "QLabel#bannerTitle { color: #15803D; }"
                           "QLabel#bannerSubtitle { color: #15803D; }"_s);
    auto *row = new QHBoxLayout(_banner);
    row->setContentsMargins(16, 14, 12, 14);
    row->setSpacing(14);
    _bannerIcon = iconLabel(Glyph::wifiTethering, 28, AppColors::sharingIcon, _banner, u"bannerIcon"_s);
    row->addWidget(_bannerIcon);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    _bannerTitle = textLabel(u"emphasis"_s, _banner, u"bannerTitle"_s);
    _bannerSubtitle = textLabel(u"bodySmall"_s, _banner, u"bannerSubtitle"_s);
    texts->addWidget(_bannerTitle);
    texts->addWidget(_bannerSubtitle);
    row->addLayout(texts, 1);
    _bannerChevron = iconLabel(Glyph::chevronRight, 24, AppColors::sharingIcon, _banner, u"bannerChevron"_s);
    row->addWidget(_bannerChevron);
    connect(_banner, &CardButton::clicked, this, [this] {
        if (AppRouter *router = AppRouter::of(this))
            router->push(u"/share"_s);
    });

    // The gap below the banner belongs to it: it goes when the banner goes.
    _bannerBox = new QWidget(this);
    auto *box = new QVBoxLayout(_bannerBox);
    box->setContentsMargins(0, 0, 0, 20);
    box->addWidget(_banner);
    return _bannerBox;
}

CardButton *HomeScreen::_card()
{
    _pickCard = new CardButton(this);
    _pickCard->setObjectName(u"pickFilesCard"_s);
    auto *row = new QHBoxLayout(_pickCard);
    row->setContentsMargins(16, 16, 16, 16);
    row->setSpacing(16);

    auto *badge = new QLabel(_pickCard);
    badge->setObjectName(u"pickFilesBadge"_s);
    badge->setFixedSize(48, 48);
    badge->setAlignment(Qt::AlignCenter);
    badge->setStyleSheet(u"QLabel#pickFilesBadge { background: #E0F2FE; border-radius: 24px; }"_s);
    badge->setPixmap(
        MaterialIcons::pixmap(Glyph::folderOpen, 26, QColor::fromRgba(AppColors::accent), devicePixelRatioF()));
    row->addWidget(badge);
    _pickLabel = textLabel(u"emphasis"_s, _pickCard, u"pickFilesLabel"_s);
    _pickLabel->setStyleSheet(u"font-size: 16px;"_s);
    row->addWidget(_pickLabel, 1);

    connect(_pickCard, &CardButton::clicked, this, [this] { _pickFilesAndShare(this, _container); });
    return _pickCard;
}

void HomeScreen::changeEvent(QEvent *event)
{
    switch (event->type()) {
    case QEvent::LanguageChange: _retranslate(); break;
    case QEvent::LayoutDirectionChange:
        _bannerChevron->setPixmap(MaterialIcons::pixmap(
            Glyph::chevronRight, 24, QColor::fromRgba(AppColors::sharingIcon), devicePixelRatioF(), layoutDirection()));
        break;
    default: break;
    }
    QWidget::changeEvent(event);
}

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
    _dropHint->setText(t.homeDropHint());
    _refresh();
}

void HomeScreen::_refresh()
{
    const ShareController::State state = _container.share().state();
    _bannerBox->setVisible(state->active);
    if (state->active) {
        const AppLocalizations &t = AppLocalizations::of(this);
        _bannerSubtitle->setText(t.homeActiveBannerSubtitle(state->files.size()));
        _banner->setAccessibleName(t.homeShareInProgress());
    }
}

void HomeScreen::_shareFromPaths(const QStringList &paths)
{
    // Another page lies above home: the drop is not ours.
    if (const AppRouter *router = AppRouter::of(this); router && router->canPop())
        return;
    addFilesFromPaths(this, paths, true, _container);
}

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
