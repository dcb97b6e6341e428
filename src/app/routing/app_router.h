#pragma once

#include <QList>
#include <QStackedWidget>
#include <QString>
#include <QUrlQuery>

#include <functional>

class AppContainer;

// Where a page was opened: the location as given, its path and its query.
struct RouteMatch
{
    QString location;
    QString path;
    QUrlQuery query;

    // The query parameter as an integer; `fallback` when it is missing or not a number.
    int intParameter(const QString &name, int fallback = 0) const;
};

// The screens' navigation: a stack of pages, one per location, of which only the top one is
// shown. push() opens a page above the current one, pop() leaves it, go() replaces the whole
// stack. Pages below the top stay alive. A location that matches no route opens the error page.
class AppRouter : public QStackedWidget
{
    Q_OBJECT
public:
    using Builder = std::function<QWidget *(const RouteMatch &match, QWidget *parent)>;
    struct Route
    {
        QString path;
        Builder build;
    };

    explicit AppRouter(QList<Route> routes, QString initialLocation = QStringLiteral("/"), QWidget *parent = nullptr);

    // Builds the page of the initial location; called once the router sits in its window, so
    // the page finds its texts there. Later calls do nothing.
    void start();

    void push(const QString &location);
    // Opens a page that has no route of its own (a preview) above the current one; it keeps the
    // location of the page below, and pop() leaves it.
    void pushPage(QWidget *page);
    void go(const QString &location);
    bool canPop() const;
    void pop();

    // The location of the top page, and of every page from the bottom up.
    QString location() const;
    QStringList locations() const;
    QWidget *currentPage() const;

    // Whether `widget` lies in the top page (a drop or a key belongs to it alone).
    bool isCurrent(const QWidget *widget) const;
    // Whether `widget` lies in a page that is still on the stack.
    bool isMounted(const QWidget *widget) const;

    // The router holding `widget`, if any.
    static AppRouter *of(const QWidget *widget);
    static RouteMatch match(const QString &location);

signals:
    void locationChanged(const QString &location);

private:
    QWidget *_build(const QString &location);
    QWidget *_pageOf(const QWidget *widget) const;
    void _show(QWidget *page);

    QList<Route> _routes;
    QString _initial;
    QList<QWidget *> _pages;
};

// The route table of the application: "/guide", "/", "/picker" (query "tab"), "/share",
// "/receive", "/settings", in this order.
QList<AppRouter::Route> appRoutes(AppContainer &container);
AppRouter *buildAppRouter(AppContainer &container, QString initialLocation = QStringLiteral("/"));
