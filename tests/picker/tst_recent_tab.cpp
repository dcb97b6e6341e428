/*
 * Tests the recent-photos tab of the picker against a scripted photo library, and once against the
 * desktop library over a temporary home directory. Each test builds a Rig, can script the library
 * before start() shows the tab, and waits for the grid page before it touches cells. The tests
 * cover the tab's pages, the hit testing of its grid, drag and mark selection, and how a selection
 * becomes entries in the selected-files store. They also cover thumbnail requests and what the
 * cells paint. hold() and release() on the scripted library delay its answers, so overlapping or
 * late answers can be tested.
 */
#include "drag_select/drag_select.h"
#include "l10n/app_localizations.h"
#include "picker/recent_tab.h"
#include "picker_harness.h"
#include "screens/asset_preview_screen.h"
#include "screens/picker_screen.h"
#include "selection/selected_files_provider.h"
#include "support/scripted_photo_library.h"
#include "support/scripted_vibrator.h"

#include "../common/queued_work.h"
#include "../common/saved_environment.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLoggingCategory>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The key that ties an asset to its file and to the tab's selection, so id(3) is "asset-3".
QString id(int i) { return u"asset-%1"_s.arg(i); }

// A tab over a scripted library of `count` assets "asset-i", titled "IMG_i.jpg", each with a real
// file of i + 1 bytes; every fifth is a video.
struct Rig
{
    explicit Rig(int count)
    {
        for (int i = 0; i < count; ++i) {
            // With i % 5 == 4, assets 4, 9, 14 and so on are videos and the rest are images.
            const PhotoAsset::Type type = i % 5 == 4 ? PhotoAsset::Type::video : PhotoAsset::Type::image;
            library.assets.append({id(i), type, u"IMG_%1.jpg"_s.arg(i), {}});
            // Each file holds i + 1 bytes, so a stored size tells which asset it came from: asset
            // 6 gives 7 bytes.
            const QString path = dir.filePath(u"file-%1"_s.arg(i));
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(QByteArray(i + 1, 'x'));
            library.files.insert(id(i), path);
        }
    }

    // Shown 400 px wide: the clear bar above, the grid 400 by 440 below it.
    bool start()
    {
        // The tab is built here rather than in the constructor, so a test can script access, holds
        // or missing files first, and goneWhileWaiting can start it again after a reset.
        tab = std::make_unique<RecentTab>(library, store, vibrator);
        tab->resize(400, 480);
        tab->show();
        return QTest::qWaitForWindowExposed(tab.get());
    }

    QWidget *viewport() const { return tab->grid()->viewport(); }
    QScrollBar *scroll() const { return tab->grid()->verticalScrollBar(); }
    // The stacked widget's current page name: recentLoading, recentGridPage, recentDenied or
    // recentEmpty in these tests.
    QString page() const { return tab->findChild<QStackedWidget *>()->currentWidget()->objectName(); }
    // Used as a viewport position for mouse events and grabs.
    QPoint centre(int index) const { return tab->cellRect(index).center().toPoint(); }
    QString path(int i) const { return library.files.value(id(i)); }

    // The selection mark over cell `index`, which must be in view.
    QAbstractButton *mark(int index) const
    {
        // The mark is found by the point 8 px in from the cell's top-right corner, and only
        // visible marks count.
        const QPoint corner = tab->cellRect(index).topRight().toPoint() + QPoint(-8, 8);
        for (QAbstractButton *m : viewport()->findChildren<QAbstractButton *>(u"recentMark"_s)) {
            if (m->isVisible() && m->geometry().contains(corner))
                return m;
        }
        return nullptr;
    }
    // A tap on the mark of cell `index`, as the mouse gives it.
    bool tapMark(int index) const
    {
        QAbstractButton *m = mark(index);
        if (!m)
            return false;
        // The click goes to the button itself at its own centre, so it never reaches the viewport
        // below.
        QTest::mouseClick(m, Qt::LeftButton, {}, m->rect().center());
        return true;
    }

    QStringList storeNames() const
    {
        QStringList out;
        for (const SharedFile &f : store.files())
            out.append(f.name);
        return out;
    }
    QStringList storePaths() const
    {
        QStringList out;
        for (const SharedFile &f : store.files())
            out.append(f.path);
        return out;
    }
    QStringList selected() const { return tab->drag().dragSelected().keys(); }

    // Members are destroyed in reverse order, so the tab goes first, before the library, store and
    // vibrator it was built on, and the temporary files go last.
    QTemporaryDir dir;
    ScriptedPhotoLibrary library;
    SelectedFilesNotifier store;
    ScriptedVibrator vibrator;
    std::unique_ptr<RecentTab> tab;
};

QImage solid(QColor colour)
{
    // A 320 by 240 single-colour picture, used both as a scripted thumbnail and as a real photo
    // saved to disk.
    QImage image(320, 240, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

bool near(QColor a, QColor b)
{
    // The channel differences added up must stay under 40: (210, 40, 40) against (220, 30, 30)
    // differs by 30, so these two count as near.
    return qAbs(a.red() - b.red()) + qAbs(a.green() - b.green()) + qAbs(a.blue() - b.blue()) < 40;
}

} // namespace

class TestRecentTab : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        // English strings are installed so the denied page's button can be compared with "Enable".
        AppLocalizations::install(qApp, &lookupAppLocalizations(AppLocale(u"en"_s)));
        QLoggingCategory::setFilterRules(u"default.debug=false"_s);
    }

    void states_data()
    {
        QTest::addColumn<PhotoAccess>("access");
        QTest::addColumn<bool>("noCollection");
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("page");
        QTest::addColumn<bool>("listed"); // page 0 of 1000 was asked for

        QTest::addRow("authorized") << PhotoAccess::authorized << false << 3 << u"recentGridPage"_s << true;
        QTest::addRow("limited loads like authorized")
            << PhotoAccess::limited << false << 3 << u"recentGridPage"_s << true;
        QTest::addRow("denied") << PhotoAccess::denied << false << 3 << u"recentDenied"_s << false;
        QTest::addRow("restricted") << PhotoAccess::restricted << false << 3 << u"recentDenied"_s << false;
        QTest::addRow("not determined") << PhotoAccess::notDetermined << false << 3 << u"recentDenied"_s << false;
        // Authorized but without a collection: no page is asked for and the empty page shows.
        QTest::addRow("no collection") << PhotoAccess::authorized << true << 3 << u"recentEmpty"_s << false;
        // An empty collection is still listed: page 0 is asked for, comes back with nothing, and
        // the empty page shows.
        QTest::addRow("an empty collection") << PhotoAccess::authorized << false << 0 << u"recentEmpty"_s << true;
    }

    // Loading until the library answers, then the grid, the denied state or no content.
    void states()
    {
        QFETCH(PhotoAccess, access);
        QFETCH(bool, noCollection);
        QFETCH(int, count);
        QFETCH(QString, page);
        QFETCH(bool, listed);
        Rig rig(count);
        rig.library.access = access;
        rig.library.noCollection = noCollection;
        // Holding the library keeps its answers back, so the loading page can be seen before they
        // come.
        rig.library.hold();
        QVERIFY(rig.start());
        QCOMPARE(rig.page(), u"recentLoading"_s);
        QVERIFY(rig.tab->isLoading());
        rig.library.release();
        QTRY_COMPARE(rig.page(), page);
        QVERIFY(!rig.tab->isLoading());
        QCOMPARE(rig.library.accessRequests, 1);
        QCOMPARE(rig.tab->assets().size(), listed ? count : 0);
        QCOMPARE(rig.library.pages.size(), listed ? 1 : 0);
        if (listed) {
            QCOMPARE(rig.library.pages[0].page, 0);
            QCOMPARE(rig.library.pages[0].size, 1000);
        }
        if (page == u"recentDenied"_s) {
            QVERIFY(rig.tab->isDenied());
            auto *enable = rig.tab->findChild<QPushButton *>(u"enableButton"_s);
            QCOMPARE(enable->text(), u"Enable"_s);
            QTest::mouseClick(enable, Qt::LeftButton);
            QCOMPARE(rig.library.settingsOpened, 1);
            QVERIFY(test_tools::queuedWorkDone()); // nothing reloads the tab
            // Opening the settings does not ask for access again.
            QCOMPARE(rig.library.accessRequests, 1);
        }
    }

    void hitTesting_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QPoint>("point");
        QTest::addColumn<int>("index"); // -1: no item
        QTest::addColumn<bool>("rtl");

        // 400 px wide: cells of (400 - 30) / 4 = 92.5 px, a pitch of 98.5 px.
        QTest::addRow("(200, 10) at the top: column 1, row 0") << 40 << 0 << QPoint(200, 10) << 1 << false;
        // At offset 300 the point lies at content y 310. With 6 px gaps, the 30 px leave a 6 px
        // margin, so the row is (310 - 6) / 98.5 = 3.09, which is row 3. The column is (200 - 6) /
        // 98.5 = 1.97, which is column 1, and 3 * 4 + 1 = 13.
        QTest::addRow("(200, 10) scrolled by 300: row 3") << 40 << 300 << QPoint(200, 10) << 13 << false;
        QTest::addRow("the margin above the first row") << 40 << 0 << QPoint(200, 5) << -1 << false;
        // Cell 0 spans x 6 to 98.5 and the gap up to 104.5, so x 101 still falls to column 0.
        QTest::addRow("a gap counts for the cell on its left") << 40 << 0 << QPoint(101, 50) << 0 << false;
        QTest::addRow("a gap counts for the cell above") << 40 << 0 << QPoint(50, 102) << 0 << false;
        QTest::addRow("the left margin is column 0") << 40 << 0 << QPoint(2, 150) << 4 << false;
        QTest::addRow("the right edge is column 3") << 40 << 0 << QPoint(399, 150) << 7 << false;
        QTest::addRow("below the last row: the last asset") << 6 << 0 << QPoint(60, 400) << 5 << false;
        // (350, 150) is row 1, column 3, which would be index 7, but only six assets exist, so it
        // falls back to the last, 5.
        QTest::addRow("beside the last asset: the last asset") << 6 << 0 << QPoint(350, 150) << 5 << false;
        QTest::addRow("right to left, the first column is on the right") << 40 << 0 << QPoint(380, 50) << 0 << true;
        // Counted from the right, 400 - 150 = 250 and (250 - 6) / 98.5 = 2.48, which is the third
        // column.
        QTest::addRow("right to left, x 150 is the third column") << 40 << 0 << QPoint(150, 50) << 2 << true;
    }

    // The arithmetic of the recorded width, checked directly and by a real click on the grid.
    void hitTesting()
    {
        QFETCH(int, count);
        QFETCH(int, offset);
        QFETCH(QPoint, point);
        QFETCH(int, index);
        QFETCH(bool, rtl);
        Rig rig(count);
        QVERIFY(rig.start());
        // The direction is set before the grid page appears, so the layout is in place before the
        // checks.
        if (rtl)
            rig.tab->setLayoutDirection(Qt::RightToLeft);
        QTRY_COMPARE(rig.page(), u"recentGridPage"_s);
        // The cell arithmetic in the data rows holds only at this width.
        QCOMPARE(rig.viewport()->width(), 400);
        rig.scroll()->setValue(offset);
        QCOMPARE(rig.scroll()->value(), offset);
        // dragIndexAt gives no value where no item is hit, which the rows mark with -1.
        QCOMPARE(rig.tab->dragIndexAt(point), index < 0 ? std::nullopt : std::optional<int>(index));

        QSignalSpy previews(rig.tab.get(), &RecentTab::previewRequested);
        QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, point);
        // A real click on a cell asks for the preview at that index, and a click that hits nothing
        // asks for nothing.
        QCOMPARE(previews.size(), index < 0 ? 0 : 1);
        if (index >= 0)
            QCOMPARE(previews[0][0].toInt(), index);
        QVERIFY(rig.store.files().isEmpty()); // a tap on a cell selects nothing
    }

    // Dragging across three cells, right to left, adds three files in grid order once the drag ends.
    void dragAddsFilesAtTheEnd()
    {
        Rig rig(12);
        QVERIFY(rig.start());
        QTRY_COMPARE(rig.page(), u"recentGridPage"_s);
        QWidget *vp = rig.viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, rig.centre(7));
        // The drag first moves within cell 7, then crosses into 6 and 5.
        QTest::mouseMove(vp, rig.centre(7) - QPoint(30, 0));
        QTest::mouseMove(vp, rig.centre(6));
        QTest::mouseMove(vp, rig.centre(5));
        QCOMPARE(rig.selected(), (QStringList{id(5), id(6), id(7)}));
        // Queued work has run and the store is still empty: the files wait for the release.
        QVERIFY(test_tools::queuedWorkDone());
        QVERIFY(rig.store.files().isEmpty()); // not before the drag ends
        QVERIFY(rig.library.sourceFileAsks.isEmpty());
        QSignalSpy synced(rig.tab.get(), &RecentTab::synced);
        QTest::mouseRelease(vp, Qt::LeftButton, {}, rig.centre(5));
        QTRY_COMPARE(rig.storeNames(), (QStringList{u"IMG_5.jpg"_s, u"IMG_6.jpg"_s, u"IMG_7.jpg"_s}));
        QCOMPARE(rig.storePaths(), (QStringList{rig.path(5), rig.path(6), rig.path(7)}));
        // Entry 1 is asset 6, whose file holds 6 + 1 = 7 bytes.
        QCOMPARE(rig.store.files()[1].size, 7);
        QCOMPARE(rig.store.files()[1].kind, u"file"_s);
        QTRY_COMPARE(synced.size(), 1);

        // Back over the same cells: they leave the store again.
        QTest::mousePress(vp, Qt::LeftButton, {}, rig.centre(5));
        QTest::mouseMove(vp, rig.centre(5) + QPoint(30, 0));
        QTest::mouseMove(vp, rig.centre(6));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, rig.centre(6));
        QTRY_COMPARE(rig.storeNames(), QStringList{u"IMG_7.jpg"_s});
        QCOMPARE(rig.selected(), QStringList{id(7)});
    }

    // The mark toggles (with one vibration a tap) and opens nothing; the rest of a cell opens the preview.
    void markTogglesAndCellOpens()
    {
        Rig rig(8);
        QVERIFY(rig.start());
        QTRY_COMPARE(rig.page(), u"recentGridPage"_s);
        QSignalSpy previews(rig.tab.get(), &RecentTab::previewRequested);
        QVERIFY(rig.tapMark(2));
        QCOMPARE(rig.selected(), QStringList{id(2)});
        // Each tap records one vibrator call, here the pair (35, 255).
        QCOMPARE(rig.vibrator.calls, (QList<std::pair<int, int>>{{35, 255}}));
        QTRY_COMPARE(rig.storeNames(), QStringList{u"IMG_2.jpg"_s});
        QCOMPARE(previews.size(), 0);
        QVERIFY(rig.tapMark(2));
        QVERIFY(rig.selected().isEmpty());
        QTRY_VERIFY(rig.store.files().isEmpty());
        QCOMPARE(rig.vibrator.calls.size(), 2);
        // A click on the cell body away from the mark opens the preview of cell 3.
        QTest::mouseClick(rig.viewport(), Qt::LeftButton, {}, rig.centre(3));
        QCOMPARE(previews.size(), 1);
        QCOMPARE(previews[0][0].toInt(), 3);
    }

    // On the picker, a tap opens the preview at the cell; a toggle there changes the tab's
    // selection and the store at once, and leaving the preview keeps them.
    void previewOverThePicker()
    {
        PickerHarness app(u"/picker"_s);
        QTemporaryDir dir;
        for (int i = 0; i < 6; ++i) {
            app.photos->assets.append({id(i), PhotoAsset::Type::image, u"IMG_%1.jpg"_s.arg(i), {}});
            const QString path = dir.filePath(u"file-%1"_s.arg(i));
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("abc") == 3);
            app.photos->files.insert(id(i), path);
        }
        QVERIFY(app.show());
        auto *picker = qobject_cast<PickerScreen *>(app.page());
        QVERIFY(picker);
        // The picker's recent tab widget is placed over the whole picker and raised, so clicks on
        // its grid reach it.
        auto *tab = static_cast<RecentTab *>(picker->_tabView(PickerTab::recent, picker));
        tab->setGeometry(picker->rect());
        tab->show();
        tab->raise();
        // The tab must have loaded and laid out its viewport before cell rectangles mean anything.
        QTRY_VERIFY(!tab->isLoading() && tab->grid()->viewport()->width() > 0);
        // The selection is changed directly, with no click, so the store gets one entry.
        tab->drag().tapToggle(id(1));
        QTRY_COMPARE(app.selection().files().size(), 1);

        QTest::mouseClick(tab->grid()->viewport(), Qt::LeftButton, {}, tab->cellRect(2).center().toPoint());
        auto *preview = qobject_cast<AssetPreviewScreen *>(app.router().currentPage());
        QVERIFY(preview);
        QCOMPARE(preview->currentIndex(), 2);
        // The preview opens with the tab's selection: asset 1 only.
        QCOMPARE(preview->selectedIds(), QStringList{id(1)});
        QTest::mouseClick(preview->findChild<QWidget *>(u"selectButton"_s), Qt::LeftButton);
        // The preview's select button toggled asset 2, and the tab's selection changed at once,
        // with no waiting.
        QCOMPARE(tab->drag().dragSelected().keys(), (QStringList{id(1), id(2)}));
        QTRY_COMPARE(app.selectedNames(), (QStringList{u"IMG_1.jpg"_s, u"IMG_2.jpg"_s}));
        // Popping the preview returns to the picker with both selections kept.
        app.router().pop();
        QTRY_COMPARE(app.router().currentPage(), picker);
        QCOMPARE(tab->drag().dragSelected().keys(), (QStringList{id(1), id(2)}));
    }

    // A path the store already holds is not added again, but deselecting takes it out; other
    // items stay.
    void storePathsAddedElsewhere()
    {
        Rig rig(6);
        QVERIFY(rig.start());
        QTRY_COMPARE(rig.page(), u"recentGridPage"_s);
        // The store already holds asset 1's path under another name, an entry with no path, and a
        // path the library does not know.
        rig.store.add(u"mine.jpg"_s, 3, u"file"_s, rig.path(1));
        rig.store.add(u"note.txt"_s, 4, u"text"_s, QString(), u"hi"_s);
        rig.store.add(u"other.pdf"_s, 9, u"file"_s, rig.dir.filePath(u"other.pdf"_s));
        QSignalSpy synced(rig.tab.get(), &RecentTab::synced);
        QVERIFY(rig.tapMark(1));
        QVERIFY(rig.tapMark(2));
        // added() lists both selected assets, although only asset 2 was put into the store.
        QTRY_VERIFY(synced.size() >= 1 && rig.tab->added().size() == 2);
        QCOMPARE(rig.storeNames(), (QStringList{u"mine.jpg"_s, u"note.txt"_s, u"other.pdf"_s, u"IMG_2.jpg"_s}));
        QCOMPARE(rig.tab->added().value(id(1)), rig.path(1));

        // Deselecting asset 1 takes out the entry with its path, mine.jpg, although the tab did
        // not add it.
        QVERIFY(rig.tapMark(1));
        QTRY_COMPARE(rig.storeNames(), (QStringList{u"note.txt"_s, u"other.pdf"_s, u"IMG_2.jpg"_s}));
        QVERIFY(rig.tapMark(2));
        QTRY_COMPARE(rig.storeNames(), (QStringList{u"note.txt"_s, u"other.pdf"_s}));
        QVERIFY(rig.tab->added().isEmpty());
    }

    // Synchronisations that overlap while the library waits add each asset once, and an asset
    // whose file cannot be had leaves the selection.
    void overlappingSyncs()
    {
        Rig rig(8);
        // Asset 3 has no file, so its source file cannot be had.
        rig.library.files.remove(id(3));
        QVERIFY(rig.start());
        QTRY_COMPARE(rig.page(), u"recentGridPage"_s);
        // Source-file answers are held while the marks toggle asset 1 off and on again.
        rig.library.hold();
        QVERIFY(rig.tapMark(1));
        QVERIFY(rig.tapMark(2));
        QVERIFY(rig.tapMark(1)); // off
        QVERIFY(rig.tapMark(1)); // on again
        QVERIFY(rig.tapMark(3));
        // Toggling asset 1 off and on moves it behind 2 in the selection order.
        QCOMPARE(rig.selected(), (QStringList{id(2), id(1), id(3)}));
        QVERIFY(test_tools::queuedWorkDone());
        QVERIFY(rig.store.files().isEmpty());
        QSignalSpy synced(rig.tab.get(), &RecentTab::synced);
        rig.library.release();
        QTRY_COMPARE(rig.storePaths(), (QStringList{rig.path(1), rig.path(2)}));
        QTRY_COMPARE(synced.size(), 1);
        // Asset 3 left the selection because its file was missing, and its mark is no longer
        // checked.
        QCOMPARE(rig.selected(), (QStringList{id(2), id(1)}));
        QVERIFY(!rig.mark(3)->isChecked() && rig.tab->added().size() == 2);
        // Four taps on asset 1 still asked for its source file once.
        QCOMPARE(rig.library.sourceFileAsks.count(id(1)), 1);
        QCOMPARE(rig.library.sourceFileAsks.count(id(2)), 1);
    }

    // A tab that goes while the library is still answering is left alone by the answers.
    void goneWhileWaiting()
    {
        Rig rig(8);
        QVERIFY(rig.start());
        QTRY_COMPARE(rig.page(), u"recentGridPage"_s);
        rig.library.hold();
        QVERIFY(rig.tapMark(1));
        // The tab is destroyed while its source-file request is held, and the answers that follow
        // must not reach the store.
        rig.tab.reset();
        rig.library.release();
        QVERIFY(test_tools::queuedWorkDone()); // the held answers have come
        QVERIFY(rig.store.files().isEmpty());

        // This time the first load itself is held, and the tab goes before the library answers it.
        rig.library.hold();
        QVERIFY(rig.start());
        rig.tab.reset();
        rig.library.release();
        QVERIFY(test_tools::queuedWorkDone());
    }

    // Thumbnails of 200 px are asked for as cells come into view, once per asset.
    void thumbnailsOncePerVisibleCell()
    {
        Rig rig(1000);
        QVERIFY(rig.start());
        QTRY_COMPARE(rig.page(), u"recentGridPage"_s);
        QTRY_VERIFY(!rig.library.thumbnailAsks.isEmpty());
        // 440 px of 98.5 px rows: rows 0 to 4 are in view.
        QStringList asked;
        for (const auto &[asset, side] : rig.library.thumbnailAsks) {
            QCOMPARE(side, 200);
            asked.append(asset);
        }
        // Five rows of four cells make 20 asks, for assets 0 to 19.
        QCOMPARE(asked.size(), 20);
        QCOMPARE(asked.first(), id(0));
        QCOMPARE(asked.last(), id(19));
        // The wheel scrolls the grid, and the cells it brings into view ask for theirs.
        const QPoint at = rig.centre(5);
        // One wheel step of -120 scrolls the grid down.
        QWheelEvent wheel(at, rig.viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(rig.viewport(), &wheel);
        QVERIFY(rig.scroll()->value() > 0);
        QTRY_VERIFY(rig.library.thumbnailAsks.size() > 20);
        rig.scroll()->setValue(rig.scroll()->maximum());
        QTRY_COMPARE(rig.library.thumbnailAsks.last().first, id(999));
        const qsizetype afterEnd = rig.library.thumbnailAsks.size();
        // The top rows, the rows the wheel brought in and the last rows stay within 48 asks,
        // because the jump skips the rows between.
        QVERIFY(afterEnd <= 48);
        rig.scroll()->setValue(0);
        QVERIFY(test_tools::queuedWorkDone());
        // Going back to the top asks nothing new, because those assets were asked for already.
        QCOMPARE(rig.library.thumbnailAsks.size(), afterEnd);
    }

    // What a cell shows: the thumbnail cropped to fill it, the tint when selected, and a video
    // without a frame shows its length.
    void cellsShowThumbnails()
    {
        Rig rig(5);
        rig.library.thumbnails.insert(id(0), solid(QColor(220, 30, 30)));
        // Wide: only its middle shows, which is green.
        QImage wide(600, 200, QImage::Format_RGB32);
        wide.fill(QColor(20, 20, 200));
        QPainter(&wide).fillRect(200, 0, 200, 200, QColor(30, 200, 30));
        rig.library.thumbnails.insert(id(1), wide);
        // Asset 4 is a video, by the Rig's rule, with a duration and no thumbnail.
        rig.library.durations.insert(id(4), 75000);
        QVERIFY(rig.start());
        QTRY_COMPARE(rig.page(), u"recentGridPage"_s);
        QTRY_VERIFY(!rig.tab->thumbnailOf(id(0)).isNull());
        QTRY_VERIFY(!rig.tab->thumbnailOf(id(1)).isNull());
        // Five assets give exactly five requests, one each.
        QTRY_COMPARE(rig.library.thumbnailAsks.size(), 5);
        const auto colourAt = [&](QPoint p) {
            // The grab is in device pixels, so logical points are scaled by the device pixel
            // ratio.
            return QColor(rig.viewport()->grab().toImage().pixel(p * rig.viewport()->devicePixelRatio()));
        };
        QVERIFY(near(colourAt(rig.centre(0)), QColor(220, 30, 30)));
        const QRect second = rig.tab->cellRect(1).toRect();
        // Even 3 px from the left edge of cell 1, the colour is the green middle of the wide
        // picture.
        QVERIFY(near(colourAt(second.topLeft() + QPoint(3, 40)), QColor(30, 200, 30)));
        QVERIFY(near(colourAt(rig.centre(2)), QColor(0xF1, 0xF5, 0xF9))); // no thumbnail: the plain square

        QVERIFY(rig.tapMark(0));
        QTRY_COMPARE(rig.store.files().size(), 1);
        const QColor tinted = colourAt(rig.centre(0));
        // The tint over the red cell pulls red below 200 and raises blue above 60.
        QVERIFY2(tinted.blue() > 60 && tinted.red() < 200, qPrintable(tinted.name()));
    }

    // Over the desktop library: the user's Pictures and Videos, newest first, with thumbnails,
    // and a selection that becomes the files themselves.
    void desktopLibrary()
    {
        QTemporaryDir home;
        // SavedEnvironment puts HOME and XDG_CONFIG_HOME back when the test ends.
        const SavedEnvironment saved{"HOME", "XDG_CONFIG_HOME"};
        qputenv("HOME", QFile::encodeName(home.path()));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(u"config"_s)));
        QDir root(home.path());
        QVERIFY(root.mkpath(u"Pictures/trip"_s) && root.mkpath(u"Videos"_s));
        const QDateTime now = QDateTime::currentDateTime();
        struct Photo
        {
            QString name;
            QColor colour;
            int minutesAgo;
        };
        // Times of 30, 10 and 20 minutes ago give the newest-first order green, blue, red.
        const QList<Photo> photos{{u"Pictures/red.jpg"_s, QColor(210, 40, 40), 30},
                                  {u"Pictures/trip/green.png"_s, QColor(40, 190, 60), 10},
                                  {u"Pictures/blue.jpg"_s, QColor(40, 60, 210), 20}};
        for (const Photo &p : photos) {
            const QString path = root.filePath(p.name);
            QVERIFY(solid(p.colour).save(path));
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadWrite));
            // The modification time is set after the save, which would otherwise make each file
            // new.
            QVERIFY(file.setFileTime(now.addSecs(-60 * p.minutesAgo), QFileDevice::FileModificationTime));
        }
        // A .jpg that holds text, not a picture, and the library lists only the three real photos.
        QFile fake(root.filePath(u"Pictures/fake.jpg"_s));
        QVERIFY(fake.open(QIODevice::WriteOnly) && fake.write("no picture\n") > 0);
        fake.close();

        const std::unique_ptr<PhotoLibrary> library = createSystemPhotoLibrary();
        SelectedFilesNotifier store;
        ScriptedVibrator vibrator;
        RecentTab tab(*library, store, vibrator);
        tab.resize(400, 480);
        tab.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tab));
        QTRY_COMPARE(tab.assets().size(), 3);
        QStringList order;
        for (const PhotoAsset &a : tab.assets())
            order.append(QFileInfo(a.id).fileName());
        QCOMPARE(order, (QStringList{u"green.png"_s, u"blue.jpg"_s, u"red.jpg"_s}));
        for (const PhotoAsset &a : tab.assets())
            QTRY_VERIFY(!tab.thumbnailOf(a.id).isNull());
        QWidget *vp = tab.grid()->viewport();
        const QImage shot = vp->grab().toImage();
        // Cell 1 is the blue photo, the second newest.
        const QPoint middle = tab.cellRect(1).center().toPoint() * vp->devicePixelRatio();
        QVERIFY(near(QColor(shot.pixel(middle)), QColor(40, 60, 210)));

        QAbstractButton *mark = nullptr;
        for (QAbstractButton *m : vp->findChildren<QAbstractButton *>(u"recentMark"_s)) {
            // The mark of cell 2 belongs to red.jpg, the oldest photo.
            if (m->isVisible() && m->geometry().contains(tab.cellRect(2).topRight().toPoint() + QPoint(-8, 8)))
                mark = m;
        }
        QVERIFY(mark);
        QTest::mouseClick(mark, Qt::LeftButton, {}, mark->rect().center());
        const QString red = root.filePath(u"Pictures/red.jpg"_s);
        QTRY_COMPARE(store.files().size(), 1);
        QCOMPARE(store.files()[0].name, u"red.jpg"_s);
        // The stored entry is the photo file itself, with its size on disk.
        QCOMPARE(store.files()[0].path, red);
        QCOMPARE(store.files()[0].size, QFileInfo(red).size());
        QTest::mouseClick(mark, Qt::LeftButton, {}, mark->rect().center());
        QTRY_VERIFY(store.files().isEmpty());
    }
};

// QTEST_MAIN builds a QApplication, which the widgets under test need.
QTEST_MAIN(TestRecentTab)
#include "tst_recent_tab.moc"
