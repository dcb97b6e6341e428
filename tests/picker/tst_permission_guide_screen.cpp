/*
 * Tests the permission guide screen through a PickerHarness whose fake permissions record every
 * check (asked) and every request (requested) and answer from the granted and grantOnRequest maps.
 * Each test builds a fresh harness, opens the guide, and waits until the four permission checks
 * have been answered before it looks at widgets. A deferred-delete flush follows each redraw,
 * because a redraw replaces the photos row and the old widgets would otherwise still be found. The
 * tests cover what shows for photos, requests from the grant button, refreshes when the
 * application becomes active, leaving through continue, answers that arrive after the guide has
 * closed, and a switch of language.
 */
#include "picker_harness.h"

#include "screens/permission_guide_screen.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>

using namespace Qt::StringLiterals;

class TestPermissionGuideScreen : public QObject
{
    Q_OBJECT

private:
    // Replaced by each test and destroyed in cleanup, so no router, permission or preference state
    // carries from one test to the next.
    std::unique_ptr<PickerHarness> app;

    PermissionGuideScreen *guide() const { return qobject_cast<PermissionGuideScreen *>(app->page()); }
    QPushButton *grantButton() const { return app->find<QPushButton>(u"grantButton"_s); }
    // True only when the mark is visible and the grant button is absent, so a row that still held
    // both widgets would count as neither state.
    bool showsGranted() const
    {
        QWidget *mark = app->find(u"grantedMark"_s);
        return mark && mark->isVisible() && !grantButton();
    }
    bool showsGrantButton() const
    {
        return grantButton() && grantButton()->isVisible() && !app->find(u"grantedMark"_s);
    }
    // Lets a redraw's replaced row go.
    static void settle() { QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete); }

    // The guide, shown in the active window once its first refresh has answered.
    void openGuide(const QString &below = QString())
    {
        // With a page given, the harness starts there and the guide is pushed above it, so the
        // guide has a page to go back to.
        app = std::make_unique<PickerHarness>(below.isEmpty() ? u"/guide"_s : below);
        QVERIFY(app->activate());
        if (!below.isEmpty())
            app->router().push(u"/guide"_s);
        QVERIFY(guide());
        // Waiting for all four checks, rather than the first, makes sure the guide's first refresh
        // has finished before any widget is inspected.
        QTRY_VERIFY(app->permissions->asked.size() >= 4);
        settle();
    }

private slots:
    void cleanup() { app.reset(); }

    void opensWithWhatIsGranted_data()
    {
        QTest::addColumn<bool>("granted");
        QTest::addRow("photos denied") << false;
        QTest::addRow("photos granted") << true;
    }

    void opensWithWhatIsGranted()
    {
        QFETCH(bool, granted);
        // Starts on the home page and sets the photos answer before the guide is pushed, so the
        // first check already sees it.
        app = std::make_unique<PickerHarness>(u"/"_s);
        app->permissions->granted.insert(Permission::photos, granted);
        QVERIFY(app->activate());
        app->router().push(u"/guide"_s);
        // Checked before any answer arrives, so a screen that has not been answered yet offers the
        // button.
        QVERIFY(showsGrantButton()); // until the first answer is in
        // The four questions, in order, each answered before the next.
        QTRY_COMPARE(app->permissions->asked,
                     QList<Permission>({Permission::photos, Permission::manageExternalStorage, Permission::notification,
                                        Permission::ignoreBatteryOptimizations}));
        settle();
        QCOMPARE(guide()->photosGranted(), granted);
        QCOMPARE(showsGranted(), granted);
        QCOMPARE(showsGrantButton(), !granted);
        if (granted)
            QCOMPARE(app->find<QLabel>(u"grantedText"_s)->text(), u"Granted"_s);
        else
            QCOMPARE(grantButton()->text(), u"Grant"_s);

        QCOMPARE(app->find<QLabel>(u"appBarTitle"_s)->text(), u"Permissions required"_s);
        QCOMPARE(app->find<QLabel>(u"permissionTitle"_s)->text(), u"Photos and videos"_s);
        QCOMPARE(app->find<QLabel>(u"permissionWhy"_s)->text(), u"Pick photos and videos from your gallery to send."_s);
        QVERIFY(app->find<QLabel>(u"guideIntro"_s)->text().startsWith(u"Grant these"_s));
        QVERIFY(app->find<QPushButton>(u"continueButton"_s)->isEnabled());
        // Opening the guide only checks permissions; requested stays empty until a grant button is
        // clicked.
        QVERIFY(app->permissions->requested.isEmpty()); // nothing asked of the user unprompted
    }

    // A refusal leaves the button; a later grant turns it into the mark.
    void grantDeniedThenGranted()
    {
        openGuide();
        QVERIFY(showsGrantButton());
        // grantOnRequest decides how the fake answers a request; with false the request is refused
        // and photos stays denied.
        app->permissions->grantOnRequest.insert(Permission::photos, false);
        QSignalSpy refreshed(guide(), &PermissionGuideScreen::refreshed);
        QTest::mouseClick(grantButton(), Qt::LeftButton);
        // refreshed fires once for each request after the new check, so the count goes from 1 to 2
        // across the two clicks.
        QTRY_COMPARE(refreshed.size(), 1);
        settle();
        // Each request is recorded as the list of permissions it asked for, and here that list
        // holds only photos.
        QCOMPARE(app->permissions->requested, QList<QList<Permission>>{{Permission::photos}});
        QVERIFY(showsGrantButton());
        QVERIFY(!guide()->photosGranted());

        app->permissions->grantOnRequest.insert(Permission::photos, true);
        QTest::mouseClick(grantButton(), Qt::LeftButton);
        QTRY_COMPARE(refreshed.size(), 2);
        settle();
        QCOMPARE(app->permissions->requested.size(), 2);
        QVERIFY(guide()->photosGranted());
        QVERIFY(showsGranted());
    }

    // Access granted in the system's settings shows once the application is back in front.
    void backInTheForeground_data()
    {
        QTest::addColumn<Qt::ApplicationState>("state");
        QTest::addColumn<bool>("refreshes");
        QTest::addRow("active again") << Qt::ApplicationActive << true;
        QTest::addRow("gone inactive") << Qt::ApplicationInactive << false;
        QTest::addRow("hidden") << Qt::ApplicationHidden << false;
        QTest::addRow("suspended") << Qt::ApplicationSuspended << false;
    }

    void backInTheForeground()
    {
        QFETCH(Qt::ApplicationState, state);
        QFETCH(bool, refreshes);
        openGuide();
        QVERIFY(showsGrantButton());
        // Changes the answer without any request, as the system settings would, so only a refresh
        // can reveal it.
        app->permissions->granted.insert(Permission::photos, true);
        const qsizetype asked = app->permissions->asked.size();
        // Only ApplicationActive triggers a refresh, which checks all four permissions again:
        // asked grows by exactly 4. For the other states asked is unchanged and the button stays.
        emit qGuiApp->applicationStateChanged(state);
        settle();
        QCOMPARE(app->permissions->asked.size(), refreshes ? asked + 4 : asked);
        QCOMPARE(showsGranted(), refreshes);
        QVERIFY(app->permissions->requested.isEmpty());
    }

    void continueLeavesTheGuide_data()
    {
        QTest::addColumn<QString>("below"); // the page the guide opened on; none: the first page
        QTest::addColumn<bool>("storeFails");
        QTest::addColumn<QStringList>("after");

        QTest::addRow("first page: home") << QString() << false << QStringList{u"/"_s};
        QTest::addRow("above settings: back to it") << u"/settings"_s << false << QStringList{u"/settings"_s};
        QTest::addRow("first page, the store failing") << QString() << true << QStringList{u"/"_s};
        QTest::addRow("above settings, the store failing") << u"/settings"_s << true << QStringList{u"/settings"_s};
    }

    // Nothing has to be granted to go on, and a store that cannot write does not hold the user.
    void continueLeavesTheGuide()
    {
        QFETCH(QString, below);
        QFETCH(bool, storeFails);
        QFETCH(QStringList, after);
        openGuide(below);
        // Set after the guide is open, so only the write made by continue fails.
        app->prefs->failWrites = storeFails;
        // The back button is shown only when a page lies below the guide.
        QCOMPARE(app->find(u"backButton"_s)->isVisible(), !below.isEmpty());
        QTest::mouseClick(app->find(u"continueButton"_s), Qt::LeftButton);
        // Above /settings, continue returns to that page; opened as the first page, it leaves only
        // the home page.
        QCOMPARE(app->router().locations(), after);
        // On success guide_done is stored as true. When writes fail the key stays absent, and the
        // navigation above has still happened.
        QCOMPARE(app->prefs->values.value(u"guide_done"_s), storeFails ? QVariant() : QVariant(true));
        QVERIFY(app->permissions->requested.isEmpty());
    }

    // Answers that come after the guide has gone change nothing.
    void lateAnswers()
    {
        app = std::make_unique<PickerHarness>(u"/"_s);
        QVERIFY(app->activate());
        // hold keeps answers back, so the guide stays waiting after its first check.
        app->permissions->hold();
        app->router().push(u"/guide"_s);
        // The QPointer turns null once the screen is deleted, which the test waits for after the
        // pop.
        QPointer<PermissionGuideScreen> screen = guide();
        QSignalSpy refreshed(screen.data(), &PermissionGuideScreen::refreshed);
        QTRY_COMPARE(app->permissions->asked.size(), 1); // waiting for the first answer
        app->router().pop();
        app->permissions->granted.insert(Permission::photos, true);
        // Releasing the held answers only after the pop means every answer arrives after the guide
        // is gone.
        app->permissions->release();
        // The remaining checks still run to four, yet refreshed never fires and the router stays
        // on the home page.
        QTRY_COMPARE(app->permissions->asked.size(), 4);
        // QTRY because the popped screen may be deleted later, not at the pop.
        QTRY_VERIFY(!screen);
        QCOMPARE(refreshed.size(), 0);
        QCOMPARE(app->router().locations(), QStringList{u"/"_s});
    }

    void followsTheLanguage()
    {
        openGuide();
        // The locale changes while the guide is open, and the settle lets the relabelled widgets
        // replace the old ones.
        app->container().locale().set(AppLocale(u"zh"_s));
        settle();
        QCOMPARE(app->find<QLabel>(u"appBarTitle"_s)->text(), u"授权以继续"_s);
        QCOMPARE(grantButton()->text(), u"去授权"_s);
        QCOMPARE(app->find<QPushButton>(u"continueButton"_s)->text(), u"进入"_s);
    }
};

QTEST_MAIN(TestPermissionGuideScreen)
#include "tst_permission_guide_screen.moc"
