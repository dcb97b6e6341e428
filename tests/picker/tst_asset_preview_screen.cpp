/*
 * Tests the photo preview screen by opening it on a scripted photo library and scripted video
 * players, then driving it with keys, window-level mouse drags, wheel events and native pinch
 * gestures. The checks cover which thumbnails, full images and source files the screen asks for,
 * which pages the pager builds, the counter text, the selection strip's layout and scrolling, zoom
 * limits, and when video players are made, paused, released and destroyed. `init` gives each test
 * a fresh library and resets the player factory. `cleanup` destroys the screen before it releases
 * the library. The last test runs the player from `createMediaVideoPlayer` on small files made by
 * ffmpeg.
 */
#include "picker_harness.h"
#include "scripted_video_player.h"

#include "../common/required_tool.h"

#include "preview/preview_image_item.h"
#include "preview/preview_item.h"
#include "preview/preview_pager.h"
#include "preview/preview_video_item.h"
#include "preview/selection_strip.h"
#include "screens/asset_preview_screen.h"

#include <QLabel>
#include <QMediaPlayer>
#include <QNativeGestureEvent>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QWheelEvent>

using namespace Qt::StringLiterals;

namespace {

// Pads the index to two digits, so idAt(7) gives "asset-07" and idAt(20) gives "asset-20"; tests
// rebuild expected id lists from indexes this way.
QString idAt(int i) { return u"asset-%1"_s.arg(i, 2, 10, QChar(u'0')); }

// A solid-colour picture: its size sets the zoom limits in the zoom tests and its colour is read
// back from a screen grab.
QImage picture(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

} // namespace

class TestAssetPreviewScreen : public QObject
{
    Q_OBJECT

private:
    // Rebuilt in `init` for every test. Tests fill its thumbnails, fullImages and files maps, and
    // read back what the screen asked for from thumbnailAsks, fullImageAsks and sourceFileAsks.
    std::unique_ptr<ScriptedPhotoLibrary> photos;
    // Handed to each screen through `factory()`. `made` collects every player built, and `answer`
    // decides how their preparation ends: succeed, fail or hold.
    ScriptedVideoPlayers players;
    // Kept in a unique_ptr so a test can close the screen at a chosen moment with reset().
    std::unique_ptr<AssetPreviewScreen> screen;
    // Ids passed to the screen's toggle callback, in call order.
    QStringList toggled;
    // Created once for the whole case; the real-player test writes its video files here.
    QTemporaryDir dir;

    // `count` photos; the positions in `videos` are videos.
    QList<PhotoAsset> library(int count, const QList<int> &videos = {})
    {
        QList<PhotoAsset> out;
        for (int i = 0; i < count; ++i) {
            PhotoAsset asset;
            asset.id = idAt(i);
            asset.type = videos.contains(i) ? PhotoAsset::Type::video : PhotoAsset::Type::image;
            out.append(asset);
        }
        // Also stored on the library, so tests can open the screen with photos->assets after
        // adding pictures or files.
        photos->assets = out;
        return out;
    }

    void open(const QList<PhotoAsset> &assets, int index, const QStringList &selected = {})
    {
        // Replaces any screen already open, which destroys it first. The expected positions in the
        // tests (800-pixel pages, strip centring) depend on the 800 x 600 size set here.
        screen = std::make_unique<AssetPreviewScreen>(
            *photos, assets, index, selected, [this](const QString &id) { toggled.append(id); }, players.factory());
        screen->resize(800, 600);
        screen->show();
        // A failure here returns only from this helper; the calling test keeps running.
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
    }

    PreviewPager *pager() const { return screen->pager(); }
    SelectionStrip *strip() const { return screen->strip(); }
    PreviewItem *current() const { return screen->currentItem(); }
    // These accessors find widgets by object name, so renaming those widgets in the screen breaks
    // the tests.
    QString counter() const { return screen->findChild<QLabel *>(u"previewCounter"_s)->text(); }
    QWidget *selectButton() const { return screen->findChild<QWidget *>(u"selectButton"_s); }
    int bottomHeight() const { return screen->findChild<QWidget *>(u"previewBottomArea"_s)->height(); }

    // Keeps the asks of one requested side, in order. This lets a test look at page-sized requests
    // (800) apart from strip tiles (SelectionStrip::thumbSide).
    QStringList thumbAsks(int side) const
    {
        QStringList out;
        for (const auto &[id, s] : photos->thumbnailAsks) {
            if (s == side)
                out.append(id);
        }
        return out;
    }

    // A press, moves and a release through the window, as the system delivers them: the widget
    // that takes the press gets the rest. `hold` keeps the pointer still before the release.
    void drag(QPoint from, QPoint to, int steps = 8, int stepMs = 10, int hold = 0)
    {
        // The screen has a window handle only after it is shown.
        QWindow *window = screen->windowHandle();
        QVERIFY(window);
        QTest::mousePress(window, Qt::LeftButton, {}, from);
        for (int i = 1; i <= steps; ++i)
            QTest::mouseMove(window, from + (to - from) * i / steps, stepMs);
        // The release waits at least 10 ms. A larger `hold` leaves the pointer still before the
        // release, which the short-drag test relies on to end the drag with no speed.
        QTest::mouseRelease(window, Qt::LeftButton, {}, to, std::max(10, hold));
    }

    void wheel(QWidget *target, int delta)
    {
        // Sent straight to the target at its centre, skipping window routing; 120 in angleDelta is
        // one notch.
        const QPointF at = QRectF(target->rect()).center();
        QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(target, &event);
    }

    void pinch(QWidget *target, qreal value)
    {
        const QPointF at = QRectF(target->rect()).center();
        // A two-point zoom gesture whose value is the zoom step, again sent straight to the
        // target.
        QNativeGestureEvent event(Qt::ZoomNativeGesture, QPointingDevice::primaryPointingDevice(), 2, at, at,
                                  target->mapToGlobal(at), value, QPointF());
        QCoreApplication::sendEvent(target, &event);
    }

private slots:
    void initTestCase()
    {
        AppHarness::prepare();
        // The system library picks the media backend for the whole program, as at start-up.
        createSystemPhotoLibrary();
        QVERIFY(dir.isValid());
    }

    void init()
    {
        // A new library per test, so asks recorded in one test never show up in the next.
        photos = std::make_unique<ScriptedPhotoLibrary>();
        players.made.clear();
        // Players succeed unless a test says otherwise.
        players.answer = ScriptedVideoPlayer::Answer::succeed;
        toggled.clear();
    }

    void cleanup()
    {
        // The screen goes first, so its pages are gone before `release` lets any held library
        // answers through.
        screen.reset();
        if (photos)
            photos->release();
    }

    void opensWithItsNeighboursRequested_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("index");
        QTest::addColumn<QList<int>>("requested");
        QTest::addColumn<QString>("counter");

        QTest::addRow("first of 20") << 20 << 0 << QList<int>{0, 1} << u"1 / 20"_s;
        QTest::addRow("last of 20") << 20 << 19 << QList<int>{18, 19} << u"20 / 20"_s;
        QTest::addRow("middle of 20") << 20 << 7 << QList<int>{6, 7, 8} << u"8 / 20"_s;
        QTest::addRow("single item") << 1 << 0 << QList<int>{0} << u"1 / 1"_s;
        // An index of 9 into 3 items lands on the last one: counter "3 / 3", with items 1 and 2
        // requested.
        QTest::addRow("index past the end") << 3 << 9 << QList<int>{1, 2} << u"3 / 3"_s;
    }

    void opensWithItsNeighboursRequested()
    {
        QFETCH(int, count);
        QFETCH(int, index);
        QFETCH(QList<int>, requested);
        QFETCH(QString, counter);

        open(library(count), index);
        QStringList ids;
        for (int i : requested)
            ids.append(idAt(i));
        // Both lists run in index order rather than current page first; the middle row expects 6,
        // 7, 8.
        QCOMPARE(thumbAsks(800), ids);
        QCOMPARE(photos->fullImageAsks, ids);
        // Only the page on screen and its neighbours are built.
        QCOMPARE(pager()->builtIndexes(), requested);
        QCOMPARE(this->counter(), counter);
        // One PreviewItem exists per built page and no more.
        QCOMPARE(screen->findChildren<PreviewItem *>().size(), requested.size());
        QVERIFY(current()->isCurrent());
    }

    void turningAPageRequestsOnlyTheNewNeighbour_data()
    {
        QTest::addColumn<bool>("byKey");
        QTest::addRow("mouse drag") << false;
        QTest::addRow("Right key") << true;
    }

    void turningAPageRequestsOnlyTheNewNeighbour()
    {
        QFETCH(bool, byKey);
        open(library(20), 5);
        // Clears the asks from opening, so only the turn's requests remain.
        photos->thumbnailAsks.clear();
        photos->fullImageAsks.clear();

        if (byKey)
            QTest::keyClick(screen.get(), Qt::Key_Right);
        else
            drag(QPoint(600, 300), QPoint(150, 300));
        QCOMPARE(screen->currentIndex(), 6);
        QCOMPARE(counter(), u"7 / 20"_s);
        QCOMPARE(thumbAsks(800), QStringList{idAt(7)});
        QCOMPARE(photos->fullImageAsks, QStringList{idAt(7)});
        // Pages 5 and 6 were built already and 4 falls away, so 7 is the only new request.
        QCOMPARE(pager()->builtIndexes(), (QList<int>{5, 6, 7}));
        // The slide has to finish before the page fills the pager exactly.
        QTRY_VERIFY(!pager()->isSettling());
        QCOMPARE(current()->geometry(), pager()->rect());
    }

    void shortDragsAndEndsKeepThePage_data()
    {
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("dx");
        // −260 px is just under a third of the 800-pixel page. The other two rows drag toward a
        // side that has no page.
        QTest::addRow("a third of a page, slowly") << 5 << -260;
        QTest::addRow("past the first page") << 0 << 500;
        QTest::addRow("past the last page") << 19 << -500;
    }

    void shortDragsAndEndsKeepThePage()
    {
        QFETCH(int, index);
        QFETCH(int, dx);
        open(library(20), index);
        // A third of a page or more over 300 ms, held still for 150 ms before the release.
        drag(QPoint(400, 300), QPoint(400 + dx, 300), 10, 30, 150);
        // The pages followed and now slide back.
        QVERIFY(pager()->isSettling());
        // Right after the release the page is still off its place, which shows it followed the
        // pointer.
        QVERIFY(current()->x() != 0);
        QCOMPARE(screen->currentIndex(), index);
        QTRY_COMPARE(current()->x(), 0);
    }

    void rightToLeftRunsThePagesAndTheStripFromTheRight()
    {
        library(10);
        screen = std::make_unique<AssetPreviewScreen>(
            *photos, photos->assets, 5, QStringList{idAt(5), idAt(6)}, [](const QString &) {}, players.factory());
        // The direction is set before showing, so the first layout is already mirrored.
        screen->setLayoutDirection(Qt::RightToLeft);
        screen->resize(800, 600);
        screen->show();
        QVERIFY(QTest::qWaitForWindowExposed(screen.get()));
        // The counter starts with U+200F, the right-to-left mark.
        QCOMPARE(counter(), u"\u200F6 / 10"_s);
        // The next page waits on the left; Left and a drag to the right bring it.
        QCOMPARE(pager()->item(6)->x(), -800);
        QCOMPARE(pager()->item(4)->x(), 800);
        QTest::keyClick(screen.get(), Qt::Key_Left);
        QCOMPARE(screen->currentIndex(), 6);
        QTRY_VERIFY(!pager()->isSettling());
        // In right-to-left order, dragging to the right brings the next page, 7.
        drag(QPoint(150, 300), QPoint(600, 300));
        QCOMPARE(screen->currentIndex(), 7);
        QTest::keyClick(screen.get(), Qt::Key_Right);
        QCOMPARE(screen->currentIndex(), 6);
        QTRY_VERIFY(!pager()->isSettling());
        // The strip starts at the right edge.
        QWidget *first = strip()->tile(idAt(5));
        // The first selected tile's right edge sits listPadding plus 4 px in from the right edge.
        // The second tile lies one tilePitch to its left.
        QCOMPARE(first->x() + first->width(), 800 - SelectionStrip::listPadding - 4);
        QCOMPARE(strip()->tile(idAt(6))->x(), first->x() - SelectionStrip::tilePitch);
    }

    void togglingShowsAndHidesTheStrip()
    {
        open(library(12), 2, {idAt(5), idAt(9)});
        // Item 2 is not selected, so the bottom area is collapsed.
        QCOMPARE(bottomHeight(), 0);
        QCOMPARE(selectButton()->property("selected").toBool(), false);

        QTest::mouseClick(selectButton(), Qt::LeftButton);
        // The tab hears of it at once, before anything is drawn.
        QCOMPARE(toggled, QStringList{idAt(2)});
        // The new id goes to the end, after the ids selected earlier.
        QCOMPARE(screen->selectedIds(), (QStringList{idAt(5), idAt(9), idAt(2)}));
        QCOMPARE(strip()->ids(), screen->selectedIds());
        QCOMPARE(strip()->currentId(), idAt(2));
        QCOMPARE(strip()->tile(idAt(2))->property("current").toBool(), true);
        QCOMPARE(strip()->tile(idAt(5))->property("current").toBool(), false);
        QCOMPARE(selectButton()->property("selected").toBool(), true);
        // QTRY because the bottom area grows over time; the pager then loses exactly barHeight.
        QTRY_COMPARE(bottomHeight(), SelectionStrip::barHeight);
        QCOMPARE(pager()->height(), screen->height() - SelectionStrip::barHeight);

        QTest::mouseClick(selectButton(), Qt::LeftButton);
        // The callback gets the same id for selecting and for deselecting.
        QCOMPARE(toggled, (QStringList{idAt(2), idAt(2)}));
        QCOMPARE(screen->selectedIds(), (QStringList{idAt(5), idAt(9)}));
        QTRY_COMPARE(bottomHeight(), 0);

        // A selected item brings the strip back; the ids stay in selection order.
        QTest::keyClick(screen.get(), Qt::Key_Right);
        QTest::keyClick(screen.get(), Qt::Key_Right);
        QTest::keyClick(screen.get(), Qt::Key_Right);
        // Three Right keys go from 2 to 5, which is already selected. The strip comes back without
        // another toggle, so `toggled` keeps 2 entries.
        QCOMPARE(screen->currentIndex(), 5);
        QTRY_COMPARE(bottomHeight(), SelectionStrip::barHeight);
        QCOMPARE(strip()->currentId(), idAt(5));
        QCOMPARE(toggled.size(), 2);
    }

    void tileTapJumpsAndTheStripCentresIt()
    {
        QStringList all;
        for (int i = 0; i < 30; ++i)
            all.append(idAt(i));
        open(library(30), 0, all);
        QTRY_COMPARE(bottomHeight(), SelectionStrip::barHeight);
        QCOMPARE(strip()->scrollOffset(), 0.0);
        // Nine notches of the wheel: the tile of item 20 shows only in part at the right end.
        for (int i = 0; i < 9; ++i)
            wheel(strip(), -120);
        // Each −120 notch moves one tilePitch. With the pitch of 68 used below, nine notches give
        // 612.
        QCOMPARE(strip()->scrollOffset(), 9.0 * SelectionStrip::tilePitch);
        // The tile's right edge is past the strip while its left edge is inside, so it is only
        // partly in view.
        QVERIFY(strip()->tile(idAt(20))->geometry().right() > strip()->width());
        QVERIFY(strip()->tile(idAt(20))->x() < strip()->width());
        photos->fullImageAsks.clear();

        QTest::mouseClick(strip()->tile(idAt(20)), Qt::LeftButton);
        // The pager is there at once, without sliding.
        QCOMPARE(screen->currentIndex(), 20);
        QCOMPARE(counter(), u"21 / 30"_s);
        QCOMPARE(strip()->scrollOffset(), 9.0 * SelectionStrip::tilePitch);
        QVERIFY(!pager()->isSettling());
        QCOMPARE(current()->geometry(), pager()->rect());
        QCOMPARE(pager()->builtIndexes(), (QList<int>{19, 20, 21}));
        // Jumping from 0 to 20 builds 19, 20 and 21 fresh, so all three full images are asked for.
        QCOMPARE(photos->fullImageAsks, (QStringList{idAt(19), idAt(20), idAt(21)}));
        // The tile was out of view: it slides to the middle (20 * 68 - (800 - 60) / 2).
        QTRY_COMPARE(strip()->scrollOffset(), 990.0);
        QTRY_VERIFY(!strip()->isScrolling());
        QWidget *tile = strip()->tile(idAt(20));
        // Once centred, the tile's midpoint is the screen's centre, 400, offset by listPadding
        // plus 4.
        QCOMPARE(tile->x() + tile->width() / 2, 800 / 2 + SelectionStrip::listPadding + 4);

        // A tile in full view: the strip stays where it is.
        QTest::mouseClick(strip()->tile(idAt(22)), Qt::LeftButton);
        QCOMPARE(screen->currentIndex(), 22);
        // Gives a scroll animation the chance to start, so the next check can show that none did.
        QCoreApplication::processEvents();
        QVERIFY(!strip()->isScrolling());
        QCOMPARE(strip()->scrollOffset(), 990.0);

        // Opened on an item far along: the strip starts there, without sliding.
        open(library(30), 25, all);
        QVERIFY(!strip()->isScrolling());
        // Opened at 25 of 30, the strip starts scrolled to its end, at maxScrollOffset.
        QCOMPARE(strip()->scrollOffset(), strip()->maxScrollOffset());
    }

    void unknownIdsHaveNoTile()
    {
        open(library(6), 1, {idAt(1), u"gone"_s, idAt(3)});
        QTRY_COMPARE(bottomHeight(), SelectionStrip::barHeight);
        // The unknown id gets a 0 x 0 tile that takes no pitch, so tile 3 follows tile 1 by one
        // tilePitch.
        QCOMPARE(strip()->tile(u"gone"_s)->size(), QSize(0, 0));
        QCOMPARE(strip()->tile(idAt(3))->x() - strip()->tile(idAt(1))->x(), SelectionStrip::tilePitch);
        QCOMPARE(strip()->tile(idAt(1))->size(), QSize(60, 60));
        // Small thumbnails are asked for once per known id.
        QTRY_COMPARE(thumbAsks(SelectionStrip::thumbSide), (QStringList{idAt(1), idAt(3)}));
        QTest::mouseClick(strip()->tile(u"gone"_s), Qt::LeftButton);
        // Clicking the empty tile leaves the pager on item 1.
        QCOMPARE(screen->currentIndex(), 1);
    }

    void photoPagesShowTheirPictures()
    {
        library(3);
        photos->thumbnails.insert(idAt(0), picture({800, 600}, Qt::red));
        photos->fullImages.insert(idAt(1), picture({2400, 1800}, Qt::blue));
        open(photos->assets, 0);
        // Item 0 has only a thumbnail and item 1 only a full image. Either one hides the spinner.
        auto *first = pager()->item(0)->image();
        QVERIFY(first->hasThumbnail());
        QVERIFY(!first->hasFullImage());
        QVERIFY(first->findChild<QWidget *>(u"previewSpinner"_s)->isHidden());
        // No picture yet: the spinner turns.
        auto *second = pager()->item(1)->image();
        QVERIFY(second->hasFullImage());
        QVERIFY(pager()->item(1)->findChild<QWidget *>(u"previewSpinner"_s)->isHidden());
        QTest::keyClick(screen.get(), Qt::Key_Right);
        // Item 2 has no picture at all; the Right key builds it as a neighbour, with its spinner
        // showing.
        QVERIFY(!pager()->item(2)->findChild<QWidget *>(u"previewSpinner"_s)->isHidden());
        // The pixels on screen are the picture's.
        QTRY_VERIFY(!pager()->isSettling());
        QTest::keyClick(screen.get(), Qt::Key_Left);
        QTRY_VERIFY(!pager()->isSettling());
        const QImage shot = screen->grab().toImage();
        // The 800 x 600 red thumbnail fills the page, so the centre pixel is red.
        QCOMPARE(shot.pixelColor(400, 300), QColor(Qt::red));
    }

    void zoomLimits_data()
    {
        QTest::addColumn<QSize>("size");
        QTest::addColumn<bool>("video");
        QTest::addColumn<double>("contain");
        QTest::addColumn<double>("max");

        // The page is 800 x 600.
        QTest::addRow("photo of the page's shape") << QSize(1600, 1200) << false << 0.5 << 1.5;
        QTest::addRow("panorama") << QSize(4000, 1000) << false << 0.2 << 1.8;
        QTest::addRow("tall photo") << QSize(300, 900) << false << (600.0 / 900) << (3 * 800.0 / 300);
        QTest::addRow("video") << QSize(1600, 900) << true << 0.5 << 0.5;
    }

    void zoomLimits()
    {
        QFETCH(QSize, size);
        QFETCH(bool, video);
        QFETCH(double, contain);
        QFETCH(double, max);

        library(2, video ? QList<int>{0} : QList<int>{});
        photos->thumbnails.insert(idAt(0), picture(size, Qt::darkGreen));
        open(photos->assets, 0);
        PreviewItem *item = current();
        QVERIFY(qFuzzyCompare(item->scale(), contain));
        QVERIFY(qFuzzyCompare(item->minScale(), contain));
        QVERIFY(qFuzzyCompare(item->maxScale(), max));

        // Forty notches or pinches are more than enough to reach each limit, so the scale is
        // checked as clamped.
        for (int i = 0; i < 40; ++i)
            wheel(item, 120);
        QVERIFY(qFuzzyCompare(item->scale(), max));
        for (int i = 0; i < 40; ++i)
            wheel(item, -120);
        QVERIFY(qFuzzyCompare(item->scale(), contain));
        for (int i = 0; i < 40; ++i)
            pinch(item, 0.25);
        QVERIFY(qFuzzyCompare(item->scale(), max));
        // At max a photo counts as zoomed, while a video, whose max equals contain, does not.
        QCOMPARE(item->isZoomed(), !video);
        if (video)
            return;

        // Zoomed in, a drag pans the photo and leaves the page where it is.
        const QRect before = item->image()->geometry();
        drag(QPoint(400, 300), QPoint(200, 250));
        QCOMPARE(screen->currentIndex(), 0);
        // The photo moves by exactly the drag, (−200, −50), and the page index stays 0.
        QCOMPARE(item->image()->geometry().topLeft(), before.topLeft() + QPoint(-200, -50));
        // A page that is left starts whole again.
        QTest::keyClick(screen.get(), Qt::Key_Right);
        // Item 0 remains built as a neighbour of 1, so its zoom can be checked after leaving.
        QVERIFY(!item->isZoomed());
    }

    void videoPageShowsThumbnailAndPlays()
    {
        library(3, {0});
        photos->thumbnails.insert(idAt(0), picture({1920, 1080}, Qt::darkCyan));
        photos->files.insert(idAt(0), u"/videos/clip.mp4"_s);
        open(photos->assets, 0);
        // A video page asks for a thumbnail of side 1080 and never for a full image.
        QVERIFY(thumbAsks(1080).contains(idAt(0)));
        QVERIFY(!photos->fullImageAsks.contains(idAt(0)));
        VideoPreviewItem *video = current()->video();
        QVERIFY(video);
        // The player arrives after the file lookup and preparation, so the test waits for it.
        QTRY_VERIFY(video->player());
        QCOMPARE(players.made.size(), 1);
        QCOMPARE(players.made[0]->file, u"/videos/clip.mp4"_s);
        QCOMPARE(video->symbol(), VideoPreviewItem::Symbol::play);
        QCOMPARE(video->findChild<QWidget *>(u"videoSymbol"_s)->property("symbol").toString(), u"play"_s);

        // Space plays and pauses; so does a click on the page.
        QTest::keyClick(screen.get(), Qt::Key_Space);
        QVERIFY(players.made[0]->playing);
        QCOMPARE(video->symbol(), VideoPreviewItem::Symbol::none);
        // A click at the page's centre toggles playback, like Space.
        QTest::mouseClick(current(), Qt::LeftButton, {}, QPoint(400, 300));
        QVERIFY(!players.made[0]->playing);
        QTest::keyClick(screen.get(), Qt::Key_Space);
        QVERIFY(players.made[0]->playing);

        // Leaving the page pauses it; coming back keeps the same player.
        QTest::keyClick(screen.get(), Qt::Key_Right);
        QVERIFY(!players.made[0]->playing);
        // At least one pause from the click and one from leaving the page.
        QVERIFY(players.made[0]->pauses >= 2);
        QTest::keyClick(screen.get(), Qt::Key_Left);
        // Returning to the page reuses the first player instead of making a new one.
        QCOMPARE(players.made.size(), 1);
        QVERIFY(!players.made[0]->released);

        // Closing the screen releases it.
        screen.reset();
        QVERIFY(players.made[0]->released);
        QVERIFY(players.made[0]->destroyed);
    }

    void videoThatCannotPlayShowsTheErrorSymbol_data()
    {
        QTest::addColumn<bool>("hasFile");
        QTest::addColumn<int>("made");
        // With no file, no player is made; with a player that fails, one is made and then
        // released.
        QTest::addRow("no file") << false << 0;
        QTest::addRow("player fails to prepare") << true << 1;
    }

    void videoThatCannotPlayShowsTheErrorSymbol()
    {
        QFETCH(bool, hasFile);
        QFETCH(int, made);
        library(2, {0});
        photos->thumbnails.insert(idAt(0), picture({640, 360}, Qt::darkCyan));
        if (hasFile)
            photos->files.insert(idAt(0), u"/videos/broken.mp4"_s);
        players.answer = ScriptedVideoPlayer::Answer::fail;
        open(photos->assets, 0);
        VideoPreviewItem *video = current()->video();
        QTRY_COMPARE(video->symbol(), VideoPreviewItem::Symbol::error);
        QVERIFY(!video->isInitializing());
        QVERIFY(!video->player());
        QCOMPARE(players.made.size(), made);
        if (made)
            QVERIFY(players.made[0]->released);
        // Failed is final: coming back does not try again.
        QTest::keyClick(screen.get(), Qt::Key_Right);
        QTest::keyClick(screen.get(), Qt::Key_Left);
        QCOMPARE(players.made.size(), made);
        // The source file was looked up once only, even after returning to the page.
        QCOMPARE(photos->sourceFileAsks.size(), 1);
        QCOMPARE(current()->video()->symbol(), VideoPreviewItem::Symbol::error);
    }

    void videoPreparationOutlivedByItsPage_data()
    {
        QTest::addColumn<bool>("duringFileLookup");
        QTest::addColumn<bool>("closeScreen");
        QTest::addRow("page removed while the file is looked up") << true << false;
        QTest::addRow("page removed while the player prepares") << false << false;
        QTest::addRow("screen closed while the player prepares") << false << true;
    }

    void videoPreparationOutlivedByItsPage()
    {
        QFETCH(bool, duringFileLookup);
        QFETCH(bool, closeScreen);
        library(6, {0});
        photos->files.insert(idAt(0), u"/videos/clip.mp4"_s);
        photos->thumbnails.insert(idAt(2), picture({400, 300}, Qt::yellow));
        // Held players neither succeed nor fail until the test calls answer().
        players.answer = ScriptedVideoPlayer::Answer::hold;
        if (duringFileLookup)
            photos->hold();
        open(photos->assets, 0);
        QVERIFY(current()->video()->isInitializing());
        if (!duringFileLookup)
            QTRY_COMPARE(players.made.size(), 1);

        if (closeScreen) {
            screen.reset();
        } else {
            QTest::keyClick(screen.get(), Qt::Key_Right);
            QTest::keyClick(screen.get(), Qt::Key_Right);
            // Two Right keys reach page 2, and page 0 drops out of the built range 1 to 3.
            QVERIFY(!pager()->item(0));
        }
        if (duringFileLookup) {
            photos->release();
            // The thumbnails asked for later arrive after the file's answer.
            QTRY_VERIFY(pager()->item(2)->image()->hasThumbnail());
            QCOMPARE(photos->sourceFileAsks.size(), 1);
            // The page was gone when the file arrived, so no player was made.
            QCOMPARE(players.made.size(), 0);
            return;
        }
        QVERIFY(!players.made[0]->released);
        // Preparation ends after its page or screen is gone; the player must still be released and
        // destroyed.
        players.made[0]->answer(true);
        QTRY_VERIFY(players.made[0]->released);
        QTRY_VERIFY(players.made[0]->destroyed);
    }

    void opensAsAPageOfTheRouterAndBackCloses()
    {
        PickerHarness app;
        QVERIFY(app.activate());
        // The router is on "/picker" before the preview is pushed.
        app.router().push(u"/picker"_s);
        library(3, {1});
        app.photos->assets = photos->assets;
        app.photos->files.insert(idAt(1), u"/videos/clip.mp4"_s);
        QStringList heard;
        auto *preview = new AssetPreviewScreen(
            *app.photos, app.photos->assets, 1, {}, [&heard](const QString &id) { heard.append(id); },
            players.factory(), &app.router());
        app.router().pushPage(preview);
        QCOMPARE(app.router().currentPage(), preview);
        QCOMPARE(app.router().location(), u"/picker"_s);
        // Pushing a page adds a history entry with the same location as the one below it.
        QCOMPARE(app.router().locations(), (QStringList{u"/"_s, u"/picker"_s, u"/picker"_s}));
        QVERIFY(preview->hasFocus());
        QTRY_COMPARE(players.made.size(), 1);
        QTRY_VERIFY(preview->currentItem()->video()->player());

        QTest::mouseClick(preview->findChild<QWidget *>(u"selectButton"_s), Qt::LeftButton);
        QCOMPARE(heard, QStringList{idAt(1)});
        // A click leaves the keys with the pages.
        QCOMPARE(QApplication::focusWidget(), preview);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Right);
        QCOMPARE(preview->currentIndex(), 2);

        // The router deletes the page itself, so a QPointer is used to see when it is gone.
        QPointer<AssetPreviewScreen> alive(preview);
        QTest::mouseClick(preview->findChild<QWidget *>(u"backButton"_s), Qt::LeftButton);
        QCOMPARE(app.router().locations(), (QStringList{u"/"_s, u"/picker"_s}));
        // QTRY because the deletion is deferred.
        QTRY_VERIFY(!alive);
        QVERIFY(players.made[0]->released);
    }

    void systemPlayerPreparesARealVideo_data()
    {
        QTest::addColumn<QStringList>("encode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("playable");

        QTest::addRow("VP8 in WebM") << QStringList{u"-c:v"_s, u"libvpx"_s, u"-b:v"_s, u"200k"_s} << u"tiny.webm"_s
                                     << true;
        QTest::addRow("H.264 in MP4") << QStringList{u"-c:v"_s, u"libx264"_s, u"-pix_fmt"_s, u"yuv420p"_s}
                                      << u"tiny.mp4"_s << true;
        QTest::addRow("garbage named .mp4") << QStringList{} << u"garbage.mp4"_s << false;
        QTest::addRow("missing file") << QStringList{} << u"missing.mp4"_s << false;
    }

    void systemPlayerPreparesARealVideo()
    {
        QFETCH(QStringList, encode);
        QFETCH(QString, name);
        QFETCH(bool, playable);

        // The test needs a QtMultimedia backend, and a default QMediaPlayer's isAvailable tells
        // whether one loads.
        if (!QMediaPlayer().isAvailable())
            FERRYBOX_MISSING_TOOL(u"no QtMultimedia backend on this machine (Debian package libqt6multimedia6)"_s);
        const QString path = dir.filePath(name);
        if (!encode.isEmpty()) {
            FERRYBOX_FIND_TOOL(ffmpeg, "ffmpeg", "ffmpeg");
            QProcess make;
            // Makes one second of ffmpeg's lavfi testsrc pattern at 160 x 120 and 15 fps with the
            // row's encoder. -y overwrites the file and -v error quiets the output.
            make.start(ffmpeg,
                       QStringList{u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
                                   u"testsrc=size=160x120:rate=15"_s, u"-t"_s, u"1"_s}
                           + encode + QStringList{path});
            QVERIFY(make.waitForFinished(60000));
            QCOMPARE(make.exitCode(), 0);
        } else if (name.startsWith(u"garbage"_s)) {
            // 64 KiB of one repeated byte, which is not a video. The "missing" row writes nothing
            // at all.
            writeFile(path, QByteArray(64 * 1024, '\x5a'));
        }

        std::unique_ptr<VideoPlayer> player = createMediaVideoPlayer(path);
        std::optional<bool> ok;
        // initialise() is awaited through QCoro::connect. `this` is the context object, and `ok`
        // is written by reference when the result arrives.
        QCoro::connect(player->initialise(), this, [&ok](bool result) { ok = result; });
        QTRY_VERIFY_WITH_TIMEOUT(ok.has_value(), 20000);
        QCOMPARE(*ok, playable);
        QCOMPARE(player->state(), playable ? VideoPlayer::State::ready : VideoPlayer::State::failed);
        if (playable) {
            player->play();
            // A non-null frame shows that playback actually decoded a picture.
            QTRY_VERIFY_WITH_TIMEOUT(!player->frame().isNull(), 10000);
            QVERIFY(player->isPlaying());
            player->pause();
            QTRY_VERIFY(!player->isPlaying());
        }
        // Called in every row, playable or not, and it always ends in the released state.
        player->release();
        QCOMPARE(player->state(), VideoPlayer::State::released);
    }
};

QTEST_MAIN(TestAssetPreviewScreen)
#include "tst_asset_preview_screen.moc"
