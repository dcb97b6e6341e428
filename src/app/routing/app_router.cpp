/*
 * Keeps a stack of page widgets in a QStackedWidget, mirrored in _pages, where the last entry is
 * the page shown and each page carries its location in a property. match splits a location into
 * path and query, the first route with that path builds the page, and an unknown path gets an
 * ErrorPage. push and pushPage add a page on top, pop removes the top while more than one page
 * remains, and go replaces the stack; each one emits locationChanged.
 */
#include "routing/app_router.h"

#include "app/app_container.h"
#include "screens/error_page.h"
#include "screens/home_screen.h"
#include "screens/permission_guide_screen.h"
#include "screens/picker_screen.h"
#include "screens/receive_screen.h"
#include "screens/settings_page.h"
#include "screens/share_detail_screen.h"

#include <QKeySequence>
#include <QShortcut>

using namespace Qt::StringLiterals;

namespace {
constexpr char locationProperty[] = "routeLocation";
} // namespace

int RouteMatch::intParameter(const QString &name, int fallback) const
{
    bool ok = false;
    // Example: tab=" 3 " gives 3, while a missing or non-numeric value gives the fallback.
    const int value = query.queryItemValue(name, QUrl::FullyDecoded).trimmed().toInt(&ok);
    return ok ? value : fallback;
}

RouteMatch AppRouter::match(const QString &location)
{
    // Split by hand: QUrl would read "//x" as a host and send it home.
    RouteMatch m;
    m.location = location;
    QStringView rest(location);
    // Example: "/picker?tab=2#top" gives path "/picker" and query tab=2, because the fragment is
    // cut off before looking for '?'.
    if (const qsizetype hash = rest.indexOf(u'#'); hash >= 0)
        rest = rest.first(hash);
    const qsizetype question = rest.indexOf(u'?');
    m.path = (question >= 0 ? rest.first(question) : rest).toString();
    if (question >= 0)
        m.query = QUrlQuery(rest.sliced(question + 1).toString());
    return m;
}

AppRouter::AppRouter(QList<Route> routes, QString initialLocation, QWidget *parent)
    : QStackedWidget(parent)
    , _routes(std::move(routes))
    , _initial(std::move(initialLocation))
{
    setObjectName(u"appRouter"_s);
    auto *back = new QShortcut(QKeySequence::Back, this);
    connect(back, &QShortcut::activated, this, [this] {
        if (canPop())
            pop();
    });
}

void AppRouter::start()
{
    // The initial page is built only once, and only on an empty stack.
    if (_pages.isEmpty())
        _show(_build(_initial));
}

QWidget *AppRouter::_build(const QString &location)
{
    const RouteMatch m = match(location);
    QWidget *page = nullptr;
    // Only the path is compared: the first route with an equal path wins, and the query goes to
    // its builder.
    for (const Route &route : std::as_const(_routes)) {
        if (route.path == m.path) {
            page = route.build(m, this);
            break;
        }
    }
    if (!page)
        page = new ErrorPage(location, this);
    page->setProperty(locationProperty, location);
    return page;
}

void AppRouter::_show(QWidget *page)
{
    _pages.append(page);
    addWidget(page);
    setCurrentWidget(page);
    page->setFocus();
    emit locationChanged(location());
}

void AppRouter::push(const QString &location)
{
    // Ensures the initial page sits below the pushed one.
    start();
    _show(_build(location));
}

void AppRouter::pushPage(QWidget *page)
{
    start();
    // A page built elsewhere has no route of its own, so it takes the location of the page below
    // it.
    page->setProperty(locationProperty, location());
    _show(page);
}

void AppRouter::go(const QString &location)
{
    // The new page is shown before the old ones are removed, so the stack is never empty in
    // between.
    const QList<QWidget *> old = std::exchange(_pages, {});
    _show(_build(location));
    for (QWidget *page : old) {
        removeWidget(page);
        page->deleteLater(); // it may be the one whose button asked for this
    }
}

bool AppRouter::canPop() const { return _pages.size() > 1; }

void AppRouter::pop()
{
    // The first page is never popped.
    if (!canPop())
        return;
    QWidget *top = _pages.takeLast();
    removeWidget(top);
    top->deleteLater();
    setCurrentWidget(_pages.last());
    _pages.last()->setFocus();
    emit locationChanged(location());
}

QString AppRouter::location() const
{
    // Before start() the location is the initial one, even though no page exists yet.
    return _pages.isEmpty() ? _initial : _pages.last()->property(locationProperty).toString();
}

QStringList AppRouter::locations() const
{
    QStringList out;
    for (const QWidget *page : _pages)
        out.append(page->property(locationProperty).toString());
    return out;
}

QWidget *AppRouter::currentPage() const { return _pages.isEmpty() ? nullptr : _pages.last(); }

QWidget *AppRouter::_pageOf(const QWidget *widget) const
{
    // Walks up to the ancestor that is a direct child of the router, which is the page holding the
    // widget.
    for (const QWidget *w = widget; w; w = w->parentWidget()) {
        if (w->parentWidget() == this)
            return const_cast<QWidget *>(w);
    }
    return nullptr;
}

bool AppRouter::isCurrent(const QWidget *widget) const
{
    const QWidget *page = _pageOf(widget);
    return page && page == currentPage();
}

bool AppRouter::isMounted(const QWidget *widget) const
{
    const QWidget *page = _pageOf(widget);
    // A page removed by go or pop but not yet deleted is no longer in _pages, so it counts as
    // unmounted.
    return page && _pages.contains(page);
}

AppRouter *AppRouter::of(const QWidget *widget)
{
    // Starts at the parent, so a router passed in finds the router around it rather than itself.
    for (QWidget *w = widget ? widget->parentWidget() : nullptr; w; w = w->parentWidget()) {
        if (auto *router = qobject_cast<AppRouter *>(w))
            return router;
    }
    return nullptr;
}

QList<AppRouter::Route> appRoutes(AppContainer &c)
{
    return {
        {u"/guide"_s,
         [&c](const RouteMatch &, QWidget *parent) -> QWidget * { return new PermissionGuideScreen(c, parent); }},
        {u"/"_s, [&c](const RouteMatch &, QWidget *parent) -> QWidget * { return new HomeScreen(c, parent); }},
        {u"/picker"_s,
         [&c](const RouteMatch &m, QWidget *parent) -> QWidget * {
             return new PickerScreen(c, m.intParameter(u"tab"_s), parent);
         }},
        {u"/share"_s,
         [&c](const RouteMatch &, QWidget *parent) -> QWidget * { return new ShareDetailScreen(c, parent); }},
        {u"/receive"_s,
         [&c](const RouteMatch &, QWidget *parent) -> QWidget * { return new ReceiveScreen(c, parent); }},
        {u"/settings"_s,
         [&c](const RouteMatch &m, QWidget *parent) -> QWidget * {
             // Any other value of field, or none, opens settings with false.
             return new SettingsPage(c, m.query.queryItemValue(u"field"_s) == u"server"_s, parent);
         }},
    };
}

AppRouter *buildAppRouter(AppContainer &container, QString initialLocation)
{
    // The router has no parent and shows nothing until start, push or go is called.
    return new AppRouter(appRoutes(container), std::move(initialLocation));
}
