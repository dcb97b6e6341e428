/*
 * Tests the application router through the harness. It checks which page each location mounts,
 * including the error page for unknown, nested, double-slash and empty locations. It checks how
 * the picker reads its tab parameter, and the stack that push, pop and go keep, with their
 * signals. It also covers the Alt+Left back shortcut and the error page's button that goes home.
 */
#include "../common/app_harness.h"
#include "screens/picker_screen.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

class TestAppRouter : public QObject
{
    Q_OBJECT

private slots:
    void routes_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<QString>("page");

        QTest::addRow("home") << u"/"_s << u"homeScreen"_s;
        QTest::addRow("share") << u"/share"_s << u"sharePage"_s;
        QTest::addRow("settings") << u"/settings"_s << u"settingsPage"_s;
        // The query selects the page by path alone, yet the router keeps it in the location it
        // reports.
        QTest::addRow("picker") << u"/picker?tab=1"_s << u"pickerPage"_s;
        QTest::addRow("guide") << u"/guide"_s << u"guidePage"_s;
        QTest::addRow("unknown path") << u"/nowhere"_s << u"errorPage"_s;
        QTest::addRow("below a known path") << u"/settings/more"_s << u"errorPage"_s;
        // URL parsing would read "settings" here as a host; the path must still end on the error
        // page.
        QTest::addRow("double slash is no host") << u"//settings"_s << u"errorPage"_s;
        // A null location is not taken as home.
        QTest::addRow("empty location") << QString() << u"errorPage"_s;
    }

    void routes()
    {
        QFETCH(QString, location);
        QFETCH(QString, page);
        // No preference store; the harness opens at the given location.
        AppHarness app(nullptr, location);
        QCOMPARE(app.page()->objectName(), page);
        // The location is reported as given, even when it mounted the error page.
        QCOMPARE(app.router().location(), location);
    }

    void pickerTab_data()
    {
        QTest::addColumn<QString>("location");
        QTest::addColumn<int>("tab");

        // Anything that does not parse as an int, including a value that overflows one, gives 0.
        QTest::addRow("a word") << u"/picker?tab=abc"_s << 0;
        QTest::addRow("missing") << u"/picker"_s << 0;
        QTest::addRow("empty") << u"/picker?tab="_s << 0;
        QTest::addRow("a number") << u"/picker?tab=2"_s << 2;
        // The router passes negative numbers through as they are, for the picker to deal with.
        QTest::addRow("negative, for the picker to clamp") << u"/picker?tab=-1"_s << -1;
        QTest::addRow("among other parameters") << u"/picker?x=y&tab=1"_s << 1;
        QTest::addRow("too large for an integer") << u"/picker?tab=99999999999"_s << 0;
    }

    void pickerTab()
    {
        QFETCH(QString, location);
        QFETCH(int, tab);
        AppHarness app;
        // Pushed above home, so the picker is the current page.
        app.router().push(location);
        auto *picker = qobject_cast<PickerScreen *>(app.page());
        QVERIFY(picker);
        QCOMPARE(picker->tab(), tab);
    }

    void pushPopAndGo()
    {
        AppHarness app;
        AppRouter &router = app.router();
        // Counts location changes to show which calls move the router.
        QSignalSpy moves(&router, &AppRouter::locationChanged);
        QPointer<QWidget> home = app.page();
        QVERIFY(!router.canPop());
        router.pop(); // nothing below: stays
        QCOMPARE(router.locations(), QStringList{u"/"_s});

        router.push(u"/share"_s);
        router.push(u"/settings"_s);
        QCOMPARE(router.locations(), QStringList({u"/"_s, u"/share"_s, u"/settings"_s}));
        QVERIFY(home); // pages below stay alive
        QVERIFY(router.isMounted(home) && !router.isCurrent(home));

        router.pop();
        QCOMPARE(router.location(), u"/share"_s);
        // go replaces the whole stack, so nothing is left to pop.
        router.go(u"/settings"_s);
        QCOMPARE(router.locations(), QStringList{u"/settings"_s});
        QVERIFY(!router.canPop());
        QVERIFY(!router.isMounted(home));
        // QTRY because the replaced page may be deleted only after control returns to the event
        // loop.
        QTRY_VERIFY(!home); // replaced pages go away
        // Two pushes, one pop and one go make 4, so the pop with nothing below emitted no signal.
        QCOMPARE(moves.size(), 4);
        QCOMPARE(moves.last().first().toString(), u"/settings"_s);
    }

    // The standard back shortcut (Alt+Left) leaves a pushed page.
    void backShortcut()
    {
        AppHarness app;
        // The window must be shown and active, or the key click never reaches the shortcut.
        QVERIFY(app.show());
        app.window().activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&app.window()));
        app.router().push(u"/settings"_s);
        QTest::keyClick(&app.window(), Qt::Key_Left, Qt::AltModifier);
        QCOMPARE(app.router().locations(), QStringList{u"/"_s});
    }

    void errorPageButtonGoesHome()
    {
        AppHarness app(nullptr, u"/somewhere?x=1"_s);
        QVERIFY(app.show());
        QCOMPARE(app.page()->objectName(), u"errorPage"_s);
        // The detail repeats the full location, query included.
        QVERIFY(app.find<QLabel>(u"errorDetail"_s)->text().contains(u"/somewhere?x=1"_s));
        QTest::mouseClick(app.find(u"errorHomeButton"_s), Qt::LeftButton);
        // The button replaces the stack with home instead of pushing it.
        QCOMPARE(app.router().locations(), QStringList{u"/"_s});
        QCOMPARE(app.page()->objectName(), u"homeScreen"_s);
    }
};

QTEST_MAIN(TestAppRouter)
#include "tst_app_router.moc"
