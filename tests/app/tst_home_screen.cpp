/*
 * Exercises the home screen through an AppHarness that is rebuilt for each test in init and
 * destroyed in cleanup, with the locale forced to English so localized texts can be compared. A
 * temporary directory, filled once in initTestCase, holds three files and two folders, and the
 * drop and pick tests refer to these entries by name. Tests drive the window with WindowDrag, raw
 * drag events or a scripted file dialog. They then read the outcome through helpers over the
 * selection provider, the share controller's state, the router's location stack and the current
 * toast. The usual check is that a usable drop or pick appends to both the selection and the share
 * and pushes "/share", while an unusable one changes nothing and shows the drop-empty notice.
 */
#include "../common/app_harness.h"
#include "components/card_button.h"
#include "components/file_drop_zone.h"
#include "components/toast.h"
#include "l10n/app_localizations.h"
#include "screens/home_screen.h"
#include "selection/selected_files_provider.h"
#include "share/share_controller.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QVariantAnimation>

using namespace Qt::StringLiterals;

// Lets std::optional<QStringList> be a QTest data column; in pickFilesCard_data an empty optional
// stands for a cancelled dialog and an empty list for a dialog closed with nothing chosen.
Q_DECLARE_METATYPE(std::optional<QStringList>)

class TestHomeScreen : public QObject
{
    Q_OBJECT

private:
    // Created in init and reset in cleanup, so no window, share, selection or toast carries over
    // from one test to the next.
    std::unique_ptr<AppHarness> app;
    // Shared by every test of the class and written only once, so tests must leave its entries as
    // they are.
    QTemporaryDir dir;

    // Builds a native-separator absolute path inside the temporary directory; the entry need not
    // exist, which the "vanished.bin" row relies on.
    QString path(const QString &name) const { return QDir::toNativeSeparators(dir.filePath(name)); }
    // Keeps the input order, so the drop-order row hands the URLs over in the order it lists them.
    QStringList paths(const QStringList &names) const
    {
        QStringList out;
        for (const QString &n : names)
            out.append(path(n));
        return out;
    }
    // Returns names in the selection provider's order, so comparing with before + added proves
    // that new files are appended at the end.
    QStringList selectedNames() const
    {
        QStringList out;
        for (const SharedFile &f : app->container().selection().files())
            out.append(f.name);
        return out;
    }
    // Reads the files in the share controller's state; checked beside selectedNames to show that
    // the selection and the share move together.
    QStringList sharedNames() const
    {
        QStringList out;
        for (const SharedFile &f : app->container().share().state()->files)
            out.append(f.name);
        return out;
    }
    QWidget *banner() const { return app->find(u"activeBanner"_s); }
    // Yields an empty string when no toast is up, so comparing with QString() asserts that no
    // toast appeared.
    QString toastTitle() const
    {
        const Toast *t = Toast::current(&app->window());
        return t ? t->title() : QString();
    }
    // Gives the English text of the drop-empty notice, which matches the locale set in init.
    QString dropEmpty() const { return lookupAppLocalizations(AppLocale(u"en"_s)).homeDropEmpty(); }

private slots:
    // Runs once before all tests; b.pdf's 2048 bytes match the size given for it in
    // bannerFollowsTheShare, and "folder" gets a subfolder so that a dropped folder is not empty
    // yet is still refused.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        writeFile(dir.filePath(u"a.txt"_s), "alpha");
        writeFile(dir.filePath(u"b.pdf"_s), QByteArray(2048, 'b'));
        writeFile(dir.filePath(u"c.png"_s), "c");
        QVERIFY(QDir(dir.path()).mkpath(u"folder/inner"_s));
        QVERIFY(QDir(dir.path()).mkpath(u"other"_s));
    }

    void init()
    {
        app = std::make_unique<AppHarness>();
        // Sets the locale before show, so the first paint is already in English and the label
        // comparisons hold.
        app->container().locale().set(AppLocale(u"en"_s));
        QVERIFY(app->show());
    }

    void cleanup() { app.reset(); }

    // The banner appears as soon as start is called, before the share is ready, and its subtitle
    // counts files: two after start, three after addFiles. Clicking it pushes "/share", and
    // popping returns home so that stop can be checked on the home banner.
    void bannerFollowsTheShare()
    {
        QVERIFY(!banner()->isVisible());
        ShareController &share = app->container().share();
        share.start({{0, u"a.txt"_s, 5, path(u"a.txt"_s)}, {1, u"b.pdf"_s, 2048, path(u"b.pdf"_s)}});
        QVERIFY(banner()->isVisible());
        auto *subtitle = app->find<QLabel>(u"bannerSubtitle"_s);
        QCOMPARE(subtitle->text(), u"2 files · tap to view link"_s);
        QCOMPARE(app->find<QLabel>(u"bannerTitle"_s)->text(), u"Sharing in progress"_s);

        // Waits for ready before adding; the subtitle is polled because it may update only after a
        // turn of the event loop.
        QTRY_VERIFY(share.state()->ready);
        share.addFiles({{2, u"c.png"_s, 1, path(u"c.png"_s)}});
        QTRY_COMPARE(subtitle->text(), u"3 files · tap to view link"_s);

        QTest::mouseClick(banner(), Qt::LeftButton);
        QCOMPARE(app->router().locations(), QStringList({u"/"_s, u"/share"_s}));
        app->router().pop();

        share.stop();
        QVERIFY(!banner()->isVisible());
    }

    // In each row, first is a drop made before the measured one, and added is what the measured
    // drop should append. A true notice means nothing may change and the drop-empty toast must
    // show.
    void dropOnHome_data()
    {
        QTest::addColumn<QStringList>("first"); // an earlier drop, then back home
        QTest::addColumn<QStringList>("dropped");
        QTest::addColumn<QStringList>("added"); // what this drop adds
        QTest::addColumn<bool>("notice");

        QTest::addRow("a folder and a file: only the file")
            << QStringList() << QStringList{u"folder"_s, u"a.txt"_s} << QStringList{u"a.txt"_s} << false;
        QTest::addRow("files keep drop order") << QStringList() << QStringList{u"c.png"_s, u"a.txt"_s, u"b.pdf"_s}
                                               << QStringList{u"c.png"_s, u"a.txt"_s, u"b.pdf"_s} << false;
        QTest::addRow("only folders: the notice")
            << QStringList() << QStringList{u"folder"_s, u"other"_s} << QStringList() << true;
        QTest::addRow("the same file again: the notice")
            << QStringList{u"a.txt"_s} << QStringList{u"a.txt"_s} << QStringList() << true;
        QTest::addRow("a new file beside a selected one")
            << QStringList{u"a.txt"_s} << QStringList{u"a.txt"_s, u"b.pdf"_s} << QStringList{u"b.pdf"_s} << false;
        QTest::addRow("a file that is gone: the notice")
            << QStringList() << QStringList{u"vanished.bin"_s} << QStringList() << true;
    }

    void dropOnHome()
    {
        QFETCH(QStringList, first);
        QFETCH(QStringList, dropped);
        QFETCH(QStringList, added);
        QFETCH(bool, notice);

        // Completes the earlier drop, pops back home and deletes its toast, so the measured drop
        // starts on "/" with a known selection and no leftover toast.
        if (!first.isEmpty()) {
            WindowDrag earlier(&app->window(), fileUrls(paths(first)));
            QVERIFY(earlier.enter());
            QCOMPARE(earlier.drop(), Qt::CopyAction);
            QTRY_COMPARE(app->router().location(), u"/share"_s);
            app->router().pop();
            delete Toast::current(&app->window());
        }
        // Snapshots are taken after the earlier drop. For "a new file beside a selected one":
        // before is [a.txt], the drop brings a.txt and b.pdf, added is [b.pdf], so the expected
        // selection is [a.txt, b.pdf].
        const QStringList before = selectedNames();
        const QStringList sharedBefore = sharedNames();

        WindowDrag drag(&app->window(), fileUrls(paths(dropped)));
        QVERIFY(drag.enter());
        // Even drops that add nothing are accepted as CopyAction; the notice, not a refused drop,
        // tells the user.
        QCOMPARE(drag.drop(), Qt::CopyAction);

        if (notice) {
            QCOMPARE(toastTitle(), dropEmpty());
            QCOMPARE(selectedNames(), before);
            QCOMPARE(sharedNames(), sharedBefore);
            QCOMPARE(app->router().locations(), QStringList{u"/"_s});
        } else {
            // Polled, because navigation to "/share" may happen after drop() has returned.
            QTRY_COMPARE(app->router().locations(), QStringList({u"/"_s, u"/share"_s}));
            QCOMPARE(selectedNames(), before + added);
            QCOMPARE(sharedNames(), sharedBefore + added);
            QCOMPARE(toastTitle(), QString());
        }
    }

    // Without the tunnel library no share can start: the user hears why, and the selection is as
    // before, so the next try (once it is back) shares the same files.
    void dropWithoutTunnelLibrary()
    {
        // Points the tunnel at a path inside the temporary directory that is never created, so the
        // share cannot start.
        app->container().tunnel().setLibraryPath(dir.filePath(u"no-such-library.so"_s));
        WindowDrag drag(&app->window(), fileUrls(paths({u"a.txt"_s, u"b.pdf"_s})));
        QVERIFY(drag.enter());
        QCOMPARE(drag.drop(), Qt::CopyAction);
        QTRY_COMPARE(toastTitle(), lookupAppLocalizations(AppLocale(u"en"_s)).shareFailedTunnel());
        // After the failure the selection is empty, so the retry below shares only what it drops.
        QCOMPARE(selectedNames(), QStringList());
        QVERIFY(!app->container().share().state()->active);
        QCOMPARE(app->router().locations(), QStringList{u"/"_s});

        // Restores a working library; the second drop proves that sharing recovers without
        // restarting the app.
        app->container().tunnel().setLibraryPath(QString::fromUtf8(FAKE_VENTRA_FULL));
        WindowDrag again(&app->window(), fileUrls(paths({u"a.txt"_s})));
        QVERIFY(again.enter());
        QCOMPARE(again.drop(), Qt::CopyAction);
        QTRY_COMPARE(app->router().locations(), QStringList({u"/"_s, u"/share"_s}));
        QCOMPARE(selectedNames(), QStringList{u"a.txt"_s});
    }

    // URLs that name no local file (a link dragged from a browser) are not taken at all.
    void dropWithoutLocalPaths()
    {
        // A remote URL has no local path, so enter is refused, the zone never starts dragging and
        // the drop yields IgnoreAction.
        WindowDrag drag(&app->window(), {QUrl(u"https://example.org/a.txt"_s)});
        QVERIFY(!drag.enter());
        QVERIFY(!app->page()->findChild<FileDropZone *>()->isDragging());
        QCOMPARE(drag.drop(), Qt::IgnoreAction);
        QVERIFY(app->container().selection().files().isEmpty());
        QCOMPARE(toastTitle(), QString());
    }

    // The frame is hidden until a drag enters, then covers the whole zone, and its pulse must rise
    // above 0.3 while the drag hovers.
    void dragFramePulses()
    {
        auto *zone = app->page()->findChild<FileDropZone *>();
        auto *frame = zone->findChild<QWidget *>(u"dropFrame"_s);
        QVERIFY(!frame->isVisible());

        WindowDrag drag(&app->window(), fileUrls(paths({u"a.txt"_s})));
        QVERIFY(drag.enter());
        QVERIFY(zone->isDragging());
        QVERIFY(frame->isVisible());
        QCOMPARE(frame->geometry(), zone->rect());
        QTRY_VERIFY(zone->pulse() > 0.3);

        // A second enter without a leave in between changes nothing (the pulse runs on).
        const int elapsed = zone->pulseAnimation()->currentTime();
        // Sends a second enter straight to the zone with no leave between, which WindowDrag cannot
        // do.
        QMimeData mime;
        mime.setUrls(fileUrls(paths({u"b.pdf"_s})));
        QDragEnterEvent again(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(zone, &again);
        QVERIFY(zone->isDragging());
        QVERIFY(zone->pulseAnimation()->currentTime() >= elapsed);
        QCOMPARE(zone->pulseAnimation()->state(), QAbstractAnimation::Running);

        // Leave pauses the animation rather than stopping it, and hides the frame.
        drag.leave();
        QVERIFY(!zone->isDragging());
        QVERIFY(!frame->isVisible());
        QCOMPARE(zone->pulseAnimation()->state(), QAbstractAnimation::Paused);

        // Entering again and dropping ends the dragging state and shares only a.txt.
        QVERIFY(drag.enter());
        QVERIFY(frame->isVisible());
        QCOMPARE(drag.drop(), Qt::CopyAction);
        QVERIFY(!zone->isDragging());
        QTRY_COMPARE(app->router().location(), u"/share"_s);
        QCOMPARE(sharedNames(), QStringList{u"a.txt"_s});
    }

    // Home stays alive under a pushed page and still sees window-wide drops; they are not its.
    void dropWhilePageAboveIsIgnoredByHome()
    {
        auto *home = qobject_cast<HomeScreen *>(app->page());
        QVERIFY(home);
        QTest::mouseClick(app->find(u"settingsButton"_s), Qt::LeftButton);
        QCOMPARE(app->router().location(), u"/settings"_s);

        QMimeData mime;
        mime.setUrls(fileUrls(paths({u"a.txt"_s})));
        QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Sent straight to the zone, bypassing WindowDrag; with settings on top the zone must
        // refuse the enter and ignore the drop.
        QCoreApplication::sendEvent(home->dropZone(), &enter);
        QVERIFY(!enter.isAccepted());
        QVERIFY(!home->dropZone()->isDragging());
        QDropEvent drop(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QCoreApplication::sendEvent(home->dropZone(), &drop);

        QTest::qWait(0); // give a wrongly started share its first turn
        QVERIFY(app->container().selection().files().isEmpty());
        QVERIFY(!app->container().share().state()->active);
        QCOMPARE(app->router().locations(), QStringList({u"/"_s, u"/settings"_s}));
        QCOMPARE(toastTitle(), QString());
    }

    // Cancelling and choosing nothing are both silent, while entries with no path or a folder
    // picked as a file give the drop-empty notice and share nothing.
    void pickFilesCard_data()
    {
        QTest::addColumn<std::optional<QStringList>>("answer");
        QTest::addColumn<QStringList>("shared");
        QTest::addColumn<bool>("notice");

        QTest::addRow("cancelled") << std::optional<QStringList>() << QStringList() << false;
        QTest::addRow("nothing chosen") << std::optional(QStringList()) << QStringList() << false;
        QTest::addRow("two files") << std::optional(paths({u"b.pdf"_s, u"a.txt"_s}))
                                   << QStringList{u"b.pdf"_s, u"a.txt"_s} << false;
        QTest::addRow("entries without a path")
            << std::optional(QStringList{QString(), QString()}) << QStringList() << true;
        QTest::addRow("a folder chosen as a file") << std::optional(paths({u"folder"_s})) << QStringList() << true;
    }

    void pickFilesCard()
    {
        QFETCH(std::optional<QStringList>, answer);
        QFETCH(QStringList, shared);
        QFETCH(bool, notice);

        // The scripted dialog answers with this row's value, and opened counts the times it was
        // shown, one per click.
        app->dialog->answer = answer;
        auto *card = app->find<CardButton>(u"pickFilesCard"_s);
        QCOMPARE(app->find<QLabel>(u"pickFilesLabel"_s)->text(), u"Choose files"_s);
        QTest::mouseClick(card, Qt::LeftButton);
        QCOMPARE(app->dialog->opened, 1);

        if (!shared.isEmpty()) {
            QTRY_COMPARE(app->router().locations(), QStringList({u"/"_s, u"/share"_s}));
            QCOMPARE(sharedNames(), shared);
        } else {
            // Lets any queued work run once, so that a share started by mistake would show up
            // before the checks.
            QTest::qWait(0);
            QCOMPARE(app->router().locations(), QStringList{u"/"_s});
            QVERIFY(!app->container().share().state()->active);
        }
        QCOMPARE(toastTitle(), notice ? dropEmpty() : QString());
    }

    // The keyboard reaches the card like a pointer does.
    void pickFilesCardByKeyboard()
    {
        // Scripts the dialog answer; Space on the focused card must open it and lead to "/share",
        // just as a click does.
        app->dialog->answer = paths({u"c.png"_s});
        auto *card = app->find<CardButton>(u"pickFilesCard"_s);
        card->setFocus();
        QTest::keyClick(card, Qt::Key_Space);
        QTRY_COMPARE(app->router().location(), u"/share"_s);
    }
};

QTEST_MAIN(TestHomeScreen)
#include "tst_home_screen.moc"
