/*
 * Builds the first-run permission page: an app bar, a scrollable centred column with an intro and
 * one photos row, and a Continue button at the bottom. The row is rebuilt by _redraw from
 * _photosGranted. _refresh sets that flag after awaiting the container's Permissions service, and
 * it runs on a zero-delay timer after construction, whenever the application turns active, and
 * after _grant's request. The coroutines hold a QPointer to the page and check it, or the router's
 * mount state, after their awaits, because the page can be popped while a query is pending. _enter
 * writes the guide-done preference, then pops or goes home.
 */
#include "screens/permission_guide_screen.h"

#include "app/app_container.h"
#include "components/app_bar.h"
#include "components/labels.h"
#include "core/log_categories.h"
#include "l10n/app_localizations.h"
#include "platform/permissions.h"
#include "routing/app_router.h"
#include "settings/preference_keys.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QEvent>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;

namespace {

constexpr auto photoLibraryGlyph = static_cast<Glyph>(0xe413);
constexpr auto checkCircleGlyph = static_cast<Glyph>(0xe86c);
constexpr QRgb grantBlue = 0xFF0EA5E9;
constexpr QRgb grantedIcon = 0xFF22C55E;
constexpr QRgb grantedText = 0xFF15803D;
constexpr QRgb rowBorder = 0xFFE2E8F0;

// Turns an ARGB constant into a #rrggbb string for the style sheets; HexRgb drops the alpha byte.
QString css(QRgb argb) { return QColor::fromRgba(argb).name(QColor::HexRgb); }

// Still on the router's stack (a page popped a moment ago is gone even before it is deleted).
bool mounted(const QWidget *screen)
{
    if (!screen)
        return false;
    // Without a router the page counts as mounted; with one, only isMounted decides, so a page
    // popped but not yet deleted answers false.
    const AppRouter *router = AppRouter::of(screen);
    return !router || router->isMounted(screen);
}

} // namespace

PermissionGuideScreen::PermissionGuideScreen(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , _container(container)
{
    setObjectName(u"guidePage"_s);
    // One sheet styles every row and button that _row makes later, matched by object name. %1 to
    // %4 are filled in argument order, and %3 appears twice so the grant button's text and border
    // share one colour.
    setStyleSheet(u"QFrame#permissionRow { background: %1; border: 1px solid %2; border-radius: 12px; }"
                  "QPushButton#grantButton { color: %3; border: 1px solid %3; border-radius: 18px;"
                  " min-height: 34px; max-height: 34px; padding: 0 16px; }"
                  "QPushButton#grantButton:hover { background: rgba(14, 165, 233, 0.08); }"
                  "QPushButton#grantButton:focus { border-width: 2px; }"
                  "QLabel#grantedText { color: %4; font-size: 14px; font-weight: 600; }"
                  "QLabel#permissionTitle { font-weight: 600; }"_s.arg(css(AppColors::surface), css(rowBorder),
                                                                       css(grantBlue), css(grantedText)));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _bar = new AppBar(this);
    _bar->addBackButton();
    column->addWidget(_bar);

    auto *scroll = new QScrollArea(this);
    scroll->setObjectName(u"guideScroll"_s);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *scrolled = new QWidget;
    scrolled->setObjectName(u"scrollContent"_s);
    auto *centre = new QHBoxLayout(scrolled);
    centre->setContentsMargins(0, 0, 0, 0);
    auto *body = new QWidget(scrolled);
    // The body is capped at the content width plus both page margins. The stretch factors 1, 100,
    // 1 beside it give it the space up to that cap and then split the rest evenly, which keeps it
    // centred on wide windows.
    body->setMaximumWidth(AppMetrics::contentWidth + 2 * AppMetrics::pageMargin);
    _list = new QVBoxLayout(body);
    _list->setContentsMargins(AppMetrics::pageMargin, 8, AppMetrics::pageMargin, 8);
    _list->setSpacing(0);
    _intro = textLabel(u"bodySmall"_s, body, u"guideIntro"_s);
    _intro->setWordWrap(true);
    _list->addWidget(_intro);
    _list->addSpacing(20);
    _list->addStretch(1); // the rows go above this
    centre->addStretch(1);
    centre->addWidget(body, 100);
    centre->addStretch(1);
    scroll->setWidget(scrolled);
    column->addWidget(scroll, 1);

    auto *bottom = new QHBoxLayout;
    bottom->setContentsMargins(20, 20, 20, 20);
    _continue = new QPushButton(this);
    _continue->setObjectName(u"continueButton"_s);
    _continue->setProperty("variant", u"filled"_s);
    _continue->setCursor(Qt::PointingHandCursor);
    _continue->setMaximumWidth(AppMetrics::contentWidth);
    _continue->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    bottom->addWidget(_continue);
    column->addLayout(bottom);
    connect(_continue, &QPushButton::clicked, this, &PermissionGuideScreen::_enter);

    // Back in the foreground the user may have granted access in the system's settings.
    connect(qGuiApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        // Only the switch to active triggers a refresh; inactive, hidden and suspended states are
        // ignored.
        if (state == Qt::ApplicationActive)
            _refresh();
    });
    // _retranslate also builds the first row through _redraw while _photosGranted is still false,
    // so the grant button shows until the first refresh answers.
    _retranslate();
    // Once the page stands on the router's stack, so its answer finds it there.
    QTimer::singleShot(0, this, [this] { _refresh(); });
}

QWidget *PermissionGuideScreen::_row(const QString &title, const QString &why, bool granted,
                                     const std::function<void()> &onGrant)
{
    // Each call makes a new row parented to the page; placing it and removing the row it replaces
    // is left to _redraw.
    auto *row = new QFrame(this);
    row->setObjectName(u"permissionRow"_s);
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(16, 16, 16, 16);
    line->setSpacing(0);
    line->addWidget(iconLabel(photoLibraryGlyph, 24, grantBlue, row, u"permissionIcon"_s), 0, Qt::AlignTop);
    line->addSpacing(12);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(4);
    auto *titleLabel = textLabel(u"body"_s, row, u"permissionTitle"_s);
    titleLabel->setText(title);
    titleLabel->setWordWrap(true);
    auto *whyLabel = textLabel(u"bodySmall"_s, row, u"permissionWhy"_s);
    whyLabel->setText(why);
    whyLabel->setWordWrap(true);
    texts->addWidget(titleLabel);
    texts->addWidget(whyLabel);
    line->addLayout(texts, 1);
    line->addSpacing(10);

    const AppLocalizations &t = AppLocalizations::of(this);
    // Only the not-granted branch has a button, so onGrant is connected only while access is
    // missing.
    if (granted) {
        auto *mark = new QWidget(row);
        mark->setObjectName(u"grantedMark"_s);
        auto *markLine = new QHBoxLayout(mark);
        markLine->setContentsMargins(0, 0, 0, 0);
        markLine->setSpacing(4);
        markLine->addWidget(iconLabel(checkCircleGlyph, 18, grantedIcon, mark, u"grantedIcon"_s));
        auto *label = textLabel(QString(), mark, u"grantedText"_s);
        label->setText(t.permGranted());
        markLine->addWidget(label);
        line->addWidget(mark, 0, Qt::AlignVCenter);
    } else {
        auto *grant = new QPushButton(t.permGrant(), row);
        grant->setObjectName(u"grantButton"_s);
        grant->setCursor(Qt::PointingHandCursor);
        // The std::function is copied into the connection, so the caller's temporary may go away
        // after this returns.
        connect(grant, &QPushButton::clicked, this, onGrant);
        line->addWidget(grant, 0, Qt::AlignVCenter);
    }
    return row;
}

void PermissionGuideScreen::_redraw()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    // The row is rebuilt rather than updated, so a language change and a new permission answer
    // take the same path.
    QWidget *row = _row(t.permPhotosTitle(), t.permPhotosWhy(), _photosGranted, [this] { _grant(); });
    // Above the closing stretch; a 12 pixel gap below each row.
    if (_photoRow) {
        // The new row goes in at the old one's index before the old one is removed, so the 12
        // pixel spacer that follows it stays directly below.
        const int at = _list->indexOf(_photoRow);
        _list->insertWidget(at, row);
        _list->removeWidget(_photoRow);
        // removeWidget only takes the row out of the layout; hiding it stops it from showing at
        // its last geometry until deleteLater runs.
        _photoRow->hide();
        _photoRow->deleteLater(); // its button may be the one being pressed
    } else {
        // First build: count() - 1 is the closing stretch's index. With intro, 20 pixel spacing
        // and stretch (count 3), the row goes to index 2, then the recomputed count() - 1 = 3 puts
        // the spacer between the row and the stretch.
        _list->insertWidget(_list->count() - 1, row);
        _list->insertSpacing(_list->count() - 1, 12);
    }
    _photoRow = row;
    row->show(); // now, not on a later turn of the loop
}

void PermissionGuideScreen::_retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    _bar->setTitle(t.permGateTitle());
    _intro->setText(t.permGateIntro());
    _continue->setText(t.permGateContinue());
    // Rows carry translated texts fixed at creation, so a language change has to rebuild them.
    _redraw();
}

void PermissionGuideScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void PermissionGuideScreen::showEvent(QShowEvent *event)
{
    // Opened as the first page there is nothing to go back to.
    if (QWidget *back = _bar->findChild<QWidget *>(u"backButton"_s)) {
        const AppRouter *router = AppRouter::of(this);
        // With no router the back button stays visible; with one, it shows only when a page lies
        // below to return to.
        back->setVisible(!router || router->canPop());
    }
    QWidget::showEvent(event);
}

QCoro::Task<> PermissionGuideScreen::_refresh()
{
    // Guards the code after the awaits below: the page may be deleted while a permission query is
    // pending.
    QPointer<PermissionGuideScreen> self(this);
    Permissions &permissions = _container.permissions();
    const bool photos = co_await permissions.isGranted(Permission::photos);
    // Asked as a phone asks them; only the photos answer is shown.
    co_await permissions.isGranted(Permission::manageExternalStorage);
    co_await permissions.isGranted(Permission::notification);
    co_await permissions.isGranted(Permission::ignoreBatteryOptimizations);
    // Checked after all four awaits, so nothing is written to a page that was deleted or popped
    // meanwhile.
    if (!mounted(self.data()))
        co_return;
    _photosGranted = photos;
    _redraw();
    // Emitted only once the answer is on screen, never for a page that was gone.
    emit refreshed();
}

QCoro::Task<> PermissionGuideScreen::_grant()
{
    QPointer<PermissionGuideScreen> self(this);
    Permissions &permissions = _container.permissions();
    const QList<Permission> photos{Permission::photos};
    co_await permissions.request(photos);
    // Only the page's existence is checked here; _refresh checks the mount state itself after its
    // own awaits.
    if (!self)
        co_return;
    co_await _refresh();
}

void PermissionGuideScreen::_enter()
{
    // A failed write is only logged; leaving the guide goes on regardless.
    if (!PreferenceKeys::guideDone.write(_container.prefs(), true))
        qCWarning(lcSettings) << "the guide could not be marked as seen; it goes on all the same";
    AppRouter *router = AppRouter::of(this);
    // Once the page is off the stack, a second click does nothing, so the router is never popped
    // twice from here.
    if (!router || !router->isMounted(this))
        return;
    // Pops when the guide was pushed over another page; otherwise goes to the home route.
    if (router->canPop())
        router->pop();
    else
        router->go(u"/"_s);
}
