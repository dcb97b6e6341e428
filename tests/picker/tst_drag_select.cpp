/*
 * Drives DragSelect with real Qt mouse, wheel and scroller events on two hosts: ListHost, a
 * QListWidget of 40 px rows whose hooks map viewport points to row indices and keys "kN", and
 * CellHost, a scroll area of cells with marks that take their own clicks. The hooks count syncs
 * and redraws and record taps, and ScriptedVibrator records each buzz. That lets each test check
 * the whole selection, how many changed steps buzzed, and that the store syncs once when a drag
 * ends. The cases cover ranges and undoing them, tap versus pan, long press, edge auto-scroll,
 * wheel and fling handling, the clear bar and disposal.
 */
#include "drag_select/drag_select.h"
#include "support/scripted_vibrator.h"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QScroller>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Row height shared by both hosts and all point arithmetic: row r covers content y r*40 up to
// r*40+40.
constexpr int rowH = 40;

// Keys in the order given, so a test can state the order it expects.
QStringList keys(std::initializer_list<int> rows)
{
    QStringList out;
    for (const int r : rows)
        out.append(u"k%1"_s.arg(r));
    return out;
}

// Inclusive at both ends: keyRange(3, 7) gives k3 to k7, five keys.
QStringList keyRange(int from, int to)
{
    QStringList out;
    for (int r = from; r <= to; ++r)
        out.append(u"k%1"_s.arg(r));
    return out;
}

// A list of `rows` rows 40 px high, hit-tested like the apps list: no item above the first or
// below the last row. Taps and syncs are recorded.
struct ListHost
{
    // Builds the rows, wires the hooks, shows the list when asked and attaches the detector last,
    // after the viewport has its real size.
    explicit ListHost(int rows, int height = 300, bool show = true)
    {
        list.setFrameShape(QFrame::NoFrame);
        list.setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Per-pixel scrolling keeps the scroll bar value in pixels, which dragIndexAt adds
        // straight to the pointer's y.
        list.setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
        list.setUniformItemSizes(true);
        for (int r = 0; r < rows; ++r) {
            auto *item = new QListWidgetItem(u"k%1"_s.arg(r), &list);
            item->setSizeHint(QSize(180, rowH));
        }
        DragSelect::Hooks hooks;
        hooks.dragIndexAt = [this, rows](QPointF p) -> std::optional<int> {
            // Turns a viewport y into a content y: with the view scrolled by 200, a point at y 50
            // gives 250, which is row 6.
            const qreal y = p.y() + list.verticalScrollBar()->value();
            // Above the first row or past the last there is no row, so a drag that starts there
            // anchors nothing.
            if (y < 0 || std::floor(y / rowH) >= rows)
                return std::nullopt;
            return int(std::floor(y / rowH));
        };
        // Indices outside the rows give an empty key.
        hooks.dragIdAt = [rows](int i) { return i >= 0 && i < rows ? u"k%1"_s.arg(i) : QString(); };
        hooks.dragSync = [this] { ++syncs; };
        hooks.onTapAt = [this](int i) { taps.append(i); };
        hooks.redraw = [this] { ++redraws; };
        drag = std::make_unique<DragSelect>(vibrator, std::move(hooks));
        list.resize(200, height);
        if (show) {
            list.show();
            // Records whether the window was exposed; tests QVERIFY it first. A host that is never
            // shown keeps it true.
            ok = QTest::qWaitForWindowExposed(&list);
        }
        drag->dragDetector(&list);
    }

    QWidget *viewport() { return list.viewport(); }
    int scroll() { return list.verticalScrollBar()->value(); }
    // The centre of row r at the current scroll offset, in viewport coordinates.
    QPoint rowPoint(int r) { return QPoint(60, r * rowH + rowH / 2 - scroll()); }
    // Keys in the selection's own order, which the range tests compare exactly.
    QStringList selected() const { return drag->dragSelected().keys(); }

    QListWidget list;
    ScriptedVibrator vibrator;
    std::unique_ptr<DragSelect> drag;
    int syncs = 0;
    int redraws = 0;
    QList<int> taps;
    bool ok = true;
};

// A scroll area of cells, each with a selection mark that toggles its own key and a body whose taps
// go to onTapAt: the grid's case of children that take their own clicks.
struct CellHost
{
    explicit CellHost(int cells)
    {
        area.setFrameShape(QFrame::NoFrame);
        // Resizable, so the column of cells fills the area's width.
        area.setWidgetResizable(true);
        auto *content = new QWidget;
        auto *column = new QVBoxLayout(content);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(0);
        for (int c = 0; c < cells; ++c) {
            auto *cell = new QWidget(content);
            cell->setFixedHeight(rowH);
            auto *row = new QHBoxLayout(cell);
            row->setContentsMargins(4, 0, 4, 0);
            row->addWidget(new QLabel(u"cell %1"_s.arg(c), cell), 1);
            auto *mark = new QToolButton(cell);
            mark->setObjectName(u"mark%1"_s.arg(c));
            mark->setFixedSize(30, 30);
            row->addWidget(mark);
            // A mark click toggles its cell's key directly, without onTapAt, and is counted so a
            // test can show that a drag never clicks it.
            QObject::connect(mark, &QToolButton::clicked, cell, [this, c] {
                ++markClicks;
                drag->tapToggle(u"k%1"_s.arg(c));
            });
            column->addWidget(cell);
            this->cells.append(cell);
        }
        area.setWidget(content);
        DragSelect::Hooks hooks;
        hooks.dragIndexAt = [this, cells](QPointF p) -> std::optional<int> {
            // Unlike ListHost, a point below the last cell clamps to that cell instead of giving
            // no index.
            const qreal y = p.y() + area.verticalScrollBar()->value();
            if (y < 0)
                return std::nullopt;
            return std::min(int(y / rowH), cells - 1);
        };
        hooks.dragIdAt = [cells](int i) { return i >= 0 && i < cells ? u"k%1"_s.arg(i) : QString(); };
        hooks.dragSync = [this] { ++syncs; };
        hooks.onTapAt = [this](int i) { taps.append(i); };
        drag = std::make_unique<DragSelect>(vibrator, std::move(hooks));
        area.resize(200, 300);
        area.show();
        ok = QTest::qWaitForWindowExposed(&area);
        // Attached to the scroll area itself, not to its viewport.
        drag->dragDetector(&area);
    }

    QToolButton *mark(int c) const { return area.findChild<QToolButton *>(u"mark%1"_s.arg(c)); }

    QScrollArea area;
    QList<QWidget *> cells;
    ScriptedVibrator vibrator;
    std::unique_ptr<DragSelect> drag;
    int syncs = 0;
    int markClicks = 0;
    QList<int> taps;
    bool ok = true;
};

// A mouse event at a point with fractions, as a precise pointer delivers it.
void send(QWidget *target, QEvent::Type type, QPointF pos, Qt::MouseButtons buttons,
          Qt::MouseButton button = Qt::LeftButton)
{
    // Moves carry no button of their own, only the buttons held, as Qt reports them.
    QMouseEvent e(type, pos, target->mapToGlobal(pos), type == QEvent::MouseMove ? Qt::NoButton : button, buttons,
                  Qt::NoModifier);
    // Sent directly, so the fractional position reaches the detector unrounded.
    QApplication::sendEvent(target, &e);
}

// Presses at the first row, moves through the others (each move a real path of 40 px or more)
// and releases at the last one.
void dragThrough(ListHost &host, const QList<int> &rows, bool release = true)
{
    // Steps between row centres are 40 px or more, past the 18 px of path that gestures still
    // counts as a tap, so the first move already makes a pan.
    QWidget *vp = host.viewport();
    QTest::mousePress(vp, Qt::LeftButton, {}, host.rowPoint(rows.first()));
    for (qsizetype i = 1; i < rows.size(); ++i)
        QTest::mouseMove(vp, host.rowPoint(rows[i]));
    // Without the release the drag stays open, so a test can check state before it ends.
    if (release)
        QTest::mouseRelease(vp, Qt::LeftButton, {}, host.rowPoint(rows.last()));
}

} // namespace

class TestDragSelect : public QObject
{
    Q_OBJECT

private slots:
    void ranges_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QList<int>>("path");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<int>("buzzes");

        // Five buzzes: the anchor row and each of the four rows added.
        QTest::addRow("3 to 7 selects the range, one buzz per changed step")
            << QStringList() << QList<int>{3, 4, 5, 6, 7} << keyRange(3, 7) << 5;
        // The two steps back each buzz again, seven in all, and rows 6 and 7 return to unselected.
        QTest::addRow("back from 7 to 5 gives 6 and 7 their old state")
            << QStringList() << QList<int>{3, 4, 5, 6, 7, 6, 5} << keyRange(3, 5) << 7;
        // The keys join in ascending order although the drag ran upward.
        QTest::addRow("7 up to 3 appends in ascending order")
            << QStringList() << QList<int>{7, 6, 5, 4, 3} << keys({3, 4, 5, 6, 7}) << 5;
        // The jump fills the rows between but buzzes twice only: once for the anchor and once for
        // the step to 6.
        QTest::addRow("a jump from 2 to 6 selects the rows between")
            << QStringList() << QList<int>{2, 6} << keyRange(2, 6) << 2;
        // Starting on selected 4 switches to removing: 4 and 6 go, 5 and 7 were never selected, so
        // only two steps change anything and buzz.
        QTest::addRow("starting on a selected item removes the range")
            << keys({1, 4, 6}) << QList<int>{4, 5, 6, 7} << keys({1}) << 2;
        // Going back from 7 to 4, row 5 keeps the selection it had before the drag while 6 and 7
        // go; the new keys follow the old ones.
        QTest::addRow("moving back restores what the range left")
            << keys({5, 9}) << QList<int>{3, 7, 4} << keys({5, 9, 3, 4}) << 3;
        // Staying on row 2 selects it once, with one buzz.
        QTest::addRow("moves within one row change nothing after the start")
            << QStringList() << QList<int>{2, 2, 2} << keys({2}) << 1;
    }
    void ranges()
    {
        QFETCH(QStringList, before);
        QFETCH(QList<int>, path);
        QFETCH(QStringList, after);
        QFETCH(int, buzzes);

        ListHost host(30);
        QVERIFY(host.ok);
        // Seeds the selection a row starts from.
        host.drag->setDragSelected(DragKeySet(before));
        if (path.size() > 1 && path[0] == path[1]) {
            // Same row: wiggle far enough to be a pan without leaving it.
            QWidget *vp = host.viewport();
            const QPoint start = host.rowPoint(path[0]);
            QTest::mousePress(vp, Qt::LeftButton, {}, start);
            QTest::mouseMove(vp, start + QPoint(15, 0));
            QTest::mouseMove(vp, start + QPoint(0, 5));
            QTest::mouseMove(vp, start + QPoint(15, -5));
            QTest::mouseRelease(vp, Qt::LeftButton, {}, start);
        } else {
            dragThrough(host, path, false);
            QCOMPARE(host.syncs, 0); // the store follows only when the drag ends
            QTest::mouseRelease(host.viewport(), Qt::LeftButton, {}, host.rowPoint(path.last()));
        }
        QCOMPARE(host.selected(), after);
        QCOMPARE(host.vibrator.calls.size(), buzzes);
        // Every buzz must be the same call.
        for (const auto &call : std::as_const(host.vibrator.calls))
            QCOMPARE(call, std::pair(35, 255));
        // One sync for the drag, no anchor left after the release and no tap for a pan.
        QCOMPARE(host.syncs, 1);
        QVERIFY(!host.drag->dragAnchor());
        QVERIFY(host.taps.isEmpty());
    }

    // The recognisers: what a press followed by some movement becomes.
    void gestures_data()
    {
        QTest::addColumn<QList<QPoint>>("moves"); // offsets from the press at row 2
        QTest::addColumn<bool>("isTap");

        QTest::addRow("no movement is a tap") << QList<QPoint>{} << true;
        // The whole path counts, not the distance from the press: 9 out and 9 back make 18.
        QTest::addRow("18 px of path in all is still a tap")
            << QList<QPoint>{{9, 0}, {0, 0}} << true; // 9 there and 9 back
        // 20 px of path is a pan although the pointer ends where it pressed.
        QTest::addRow("a zig-zag of 20 px of path is a pan") << QList<QPoint>{{10, 0}, {0, 0}} << false;
        QTest::addRow("19 px sideways is a pan") << QList<QPoint>{{19, 0}} << false;
        // Each move is about 12.2 px, some 24.4 px of path in all.
        QTest::addRow("12 px diagonally twice is a pan") << QList<QPoint>{{7, 10}, {14, 20}} << false;
    }
    void gestures()
    {
        QFETCH(QList<QPoint>, moves);
        QFETCH(bool, isTap);

        ListHost host(30);
        QVERIFY(host.ok);
        QWidget *vp = host.viewport();
        const QPoint start = host.rowPoint(2);
        QTest::mousePress(vp, Qt::LeftButton, {}, start);
        for (const QPoint &m : std::as_const(moves))
            QTest::mouseMove(vp, start + m);
        // Released where the last move left the pointer.
        QTest::mouseRelease(vp, Qt::LeftButton, {}, start + (moves.isEmpty() ? QPoint() : moves.last()));
        if (isTap) {
            QCOMPARE(host.taps, QList<int>{2});
            QVERIFY(host.selected().isEmpty());
            // A tap selects nothing, so nothing syncs.
            QCOMPARE(host.syncs, 0);
        } else {
            // A pan starts at the press point, so the pressed row is the anchor.
            QVERIFY(host.taps.isEmpty());
            QCOMPARE(host.drag->dragSelected().keys().value(0), u"k2"_s);
            QCOMPARE(host.syncs, 1);
        }
    }

    void longPressStartsADragAtThePressPoint()
    {
        ListHost host(30);
        QVERIFY(host.ok);
        QWidget *vp = host.viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, host.rowPoint(4));
        // No anchor at the press itself; it appears only when the hold fires, waited for here up
        // to two seconds.
        QVERIFY(!host.drag->dragAnchor());
        QTRY_COMPARE_WITH_TIMEOUT(host.drag->dragAnchor(), std::optional<int>(4), 2000);
        QCOMPARE(host.selected(), keys({4}));
        // Selecting the anchor buzzes once.
        QCOMPARE(host.vibrator.calls.size(), 1);
        QTest::mouseMove(vp, host.rowPoint(6));
        // After the long press a move extends the range at once.
        QCOMPARE(host.selected(), keyRange(4, 6));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, host.rowPoint(6));
        QVERIFY(host.taps.isEmpty());
        QCOMPARE(host.syncs, 1);
    }

    void startBelowTheLastRowAnchorsNothing()
    {
        ListHost host(5); // 200 px of rows in a 300 px view
        QVERIFY(host.ok);
        QWidget *vp = host.viewport();
        // Press at y 250, below the 200 px of rows, where dragIndexAt gives no row.
        QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(60, 250));
        QTest::mouseMove(vp, host.rowPoint(3));
        QTest::mouseMove(vp, host.rowPoint(1));
        // Moving onto real rows afterwards creates no anchor later.
        QVERIFY(!host.drag->dragAnchor());
        QTest::mouseRelease(vp, Qt::LeftButton, {}, host.rowPoint(1));
        QVERIFY(host.selected().isEmpty());
        QVERIFY(host.vibrator.calls.isEmpty());
        QCOMPARE(host.syncs, 1); // dragEnd syncs even so; there is nothing to do
    }

    void bottomEdgeScrollsAndExtendsUntilTheEnd()
    {
        ListHost host(30); // 1200 px of rows in 300: the offset ends at 900
        QVERIFY(host.ok);
        QWidget *vp = host.viewport();
        const int end = host.list.verticalScrollBar()->maximum();
        QCOMPARE(end, 900);
        QTest::mousePress(vp, Qt::LeftButton, {}, host.rowPoint(1));
        QTest::mouseMove(vp, QPoint(60, 250)); // 50 px above the bottom edge
        // 50 px into the 90 px bottom zone; edgeZones shows the step is 10 anywhere in the zone.
        QCOMPARE(host.drag->autoStep(), 10.0);
        QVERIFY(host.drag->isAutoScrolling());
        QTRY_VERIFY(host.scroll() > 0 && host.scroll() < end);
        // The range follows the content that passes under the resting pointer.
        QTRY_VERIFY(host.selected().size() > 7);
        QCOMPARE(host.selected().first(), u"k1"_s);
        QTRY_COMPARE_WITH_TIMEOUT(host.scroll(), end, 5000);
        // The pointer rests at viewport y 250, so at offset 900 it lies on content y 1150, row 28:
        // k1 to k28.
        const QStringList atEnd = keyRange(1, (250 + end) / rowH);
        QTRY_COMPARE(host.selected(), atEnd);
        // At the end the offset stays and the range stops growing while the timer runs on.
        const int buzzes = host.vibrator.calls.size();
        QSignalSpy moved(host.list.verticalScrollBar(), &QScrollBar::valueChanged);
        // No scroll change within 100 ms shows the offset stays at the end.
        QVERIFY(!moved.wait(100));
        QVERIFY(host.drag->isAutoScrolling());
        QCOMPARE(host.selected(), atEnd);
        QCOMPARE(host.vibrator.calls.size(), buzzes);
        // Into the middle the scrolling stops; the release ends the drag.
        QTest::mouseMove(vp, QPoint(60, 150));
        QVERIFY(!host.drag->isAutoScrolling());
        QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(60, 150));
        QCOMPARE(host.syncs, 1);
    }

    void topEdgeScrollsBack()
    {
        ListHost host(30);
        QVERIFY(host.ok);
        // Starts scrolled down by 200, so rowPoint(10) lies at viewport y 220.
        host.list.verticalScrollBar()->setValue(200);
        QWidget *vp = host.viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, host.rowPoint(10));
        // 20 px from the top, inside the top zone.
        QTest::mouseMove(vp, QPoint(60, 20));
        QCOMPARE(host.drag->autoStep(), -10.0);
        QTRY_COMPARE_WITH_TIMEOUT(host.scroll(), 0, 3000);
        // Back at offset 0, y 20 lies on row 0, so the range runs from the anchor 10 down to 0.
        QTRY_COMPARE(host.selected(), keyRange(0, 10));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(60, 20));
        QVERIFY(!host.drag->isAutoScrolling());
    }

    // Zones of 90 px from each edge, with the pointer exactly where a precise pointer puts it.
    void edgeZones_data()
    {
        QTest::addColumn<int>("height");
        QTest::addColumn<qreal>("y");
        QTest::addColumn<qreal>("step");

        // Exactly 90 px is outside: a zone covers only points less than 90 px from its edge.
        QTest::addRow("exactly 90 from the top stays") << 300 << 90.0 << 0.0;
        QTest::addRow("89.9 from the top scrolls up") << 300 << 89.9 << -10.0;
        // 300 minus 210 is exactly 90 px from the bottom.
        QTest::addRow("exactly 90 from the bottom stays") << 300 << 210.0 << 0.0;
        QTest::addRow("89.9 from the bottom scrolls down") << 300 << 210.1 << 10.0;
        QTest::addRow("middle stays") << 300 << 150.0 << 0.0;
        QTest::addRow("above the view scrolls up") << 300 << -40.0 << -10.0;
        QTest::addRow("below the view scrolls down") << 300 << 420.0 << 10.0;
        // In a 120 px view the zones overlap; at y 60 both apply and the lower one decides.
        QTest::addRow("a low view: the lower zone wins") << 120 << 60.0 << 10.0;
        // At y 20 the pointer is 100 px from the bottom, so only the top zone applies.
        QTest::addRow("a low view above both zones") << 120 << 20.0 << -10.0;
    }
    void edgeZones()
    {
        QFETCH(int, height);
        QFETCH(qreal, y);
        QFETCH(qreal, step);

        ListHost host(30, height);
        QVERIFY(host.ok);
        QCOMPARE(host.drag->viewportHeight(), qreal(height));
        QWidget *vp = host.viewport();
        // min(height / 2, 50) is 50 for both heights used, so the press lands on row 1.
        const QPointF start(60, std::min(height / 2, 50));
        send(vp, QEvent::MouseButtonPress, start, Qt::LeftButton);
        send(vp, QEvent::MouseMove, QPointF(100, y), Qt::LeftButton);
        // Read right after the first move, before any timer tick.
        QCOMPARE(host.drag->autoStep(), step);
        QCOMPARE(host.drag->isAutoScrolling(), step != 0);
        send(vp, QEvent::MouseButtonRelease, QPointF(100, y), Qt::NoButton);
        QVERIFY(!host.drag->isAutoScrolling());
        // The release stops the scrolling and resets the step to 0.
        QCOMPARE(host.drag->autoStep(), 0.0);
    }

    void viewNotLaidOutNeverScrolls()
    {
        ListHost host(30, 300, false);
        // Never shown, so the viewport height reads 0 and even a point far below starts no
        // auto-scroll.
        QCOMPARE(host.drag->viewportHeight(), 0.0);
        // Called directly, without any mouse events.
        host.drag->dragStart(QPointF(60, 60));
        host.drag->dragUpdate(QPointF(60, 400));
        QVERIFY(!host.drag->isAutoScrolling());
        host.drag->dragEnd();
    }

    void wheelScrollsDuringADragAndTheRangeFollows()
    {
        ListHost host(30);
        QVERIFY(host.ok);
        QWidget *vp = host.viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, host.rowPoint(2));
        QTest::mouseMove(vp, host.rowPoint(4));
        QCOMPARE(host.selected(), keyRange(2, 4));
        const QPoint pointer = host.rowPoint(4);
        // One notch down, an angle delta of -120, while the left button is held.
        QWheelEvent wheel(pointer, vp->mapToGlobal(pointer), QPoint(), QPoint(0, -120), Qt::LeftButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(vp, &wheel);
        const int offset = host.scroll();
        QVERIFY2(offset > 0, "the wheel still scrolls the view");
        // The range follows the row now under the resting pointer: content y is pointer y plus the
        // new offset, divided by 40.
        QCOMPARE(host.selected(), keyRange(2, (pointer.y() + offset) / rowH));
        QTest::mouseRelease(vp, Qt::LeftButton, {}, pointer);
        QCOMPARE(host.syncs, 1);
    }

    void tapsAndDragsWhileTheViewFlingsAreIgnored()
    {
        ListHost host(30);
        QVERIFY(host.ok);
        QScroller *scroller = QScroller::scroller(host.viewport());
        // A slow 5 s scroll keeps the scroller in its Scrolling state while the events are sent.
        scroller->scrollTo(QPointF(0, 800), 5000);
        QTRY_COMPARE(scroller->state(), QScroller::Scrolling);
        QWidget *vp = host.viewport();
        // Neither a click nor a drag during the fling may tap, anchor or select.
        QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(60, 100));
        QVERIFY(host.taps.isEmpty());
        QTest::mousePress(vp, Qt::LeftButton, {}, QPoint(60, 100));
        QTest::mouseMove(vp, QPoint(60, 180));
        QVERIFY(!host.drag->dragAnchor());
        QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(60, 180));
        QVERIFY(host.selected().isEmpty());
        scroller->stop();
        QTRY_COMPARE(scroller->state(), QScroller::Inactive);
        // Once the scroller is inactive, the same click taps again.
        QTest::mouseClick(vp, Qt::LeftButton, {}, QPoint(60, 100));
        QCOMPARE(host.taps.size(), 1);
    }

    // A cell's own mark takes its taps; the rest of the cell goes to onTapAt; a drag that starts on
    // the mark selects a range and never clicks it.
    void childrenKeepTheirClicks()
    {
        CellHost host(20);
        QVERIFY(host.ok);
        QToolButton *mark = host.mark(3);
        // The mark's own slot toggles k3, which buzzes and syncs once; onTapAt is not called.
        QTest::mouseClick(mark, Qt::LeftButton);
        QCOMPARE(host.markClicks, 1);
        QCOMPARE(host.drag->dragSelected().keys(), keys({3}));
        QCOMPARE(host.vibrator.calls.size(), 1);
        QCOMPARE(host.syncs, 1);
        QVERIFY(host.taps.isEmpty());
        // A second tap on the same mark deselects; every tap buzzes once.
        QTest::mouseClick(mark, Qt::LeftButton);
        QVERIFY(host.drag->dragSelected().isEmpty());
        QCOMPARE(host.vibrator.calls.size(), 2);
        QCOMPARE(host.syncs, 2);

        // The label is the cell's body, outside the mark.
        QWidget *body = host.cells[5]->findChild<QLabel *>();
        QTest::mouseClick(body, Qt::LeftButton);
        QCOMPARE(host.taps, QList<int>{5});
        QCOMPARE(host.markClicks, 2);

        // Pressed on a mark and dragged two cells down.
        QTest::mousePress(host.mark(6), Qt::LeftButton, {}, QPoint(15, 15));
        QTest::mouseMove(host.mark(6), QPoint(15, 15 + 2 * rowH));
        QTest::mouseRelease(host.mark(6), Qt::LeftButton, {}, QPoint(15, 15 + 2 * rowH));
        // The drag selects 6 to 8, the mark's slot does not run and the mark is not left pressed.
        QCOMPARE(host.drag->dragSelected().keys(), keyRange(6, 8));
        QCOMPARE(host.markClicks, 2);
        QVERIFY(!host.mark(6)->isDown());
        QCOMPARE(host.taps, QList<int>{5});
    }

    void clearBar()
    {
        ListHost host(30);
        QVERIFY(host.ok);
        QWidget holder;
        auto *column = new QWidget(&holder); // laid out inside, the window itself takes no size hints
        auto *layout = new QVBoxLayout(column);
        QWidget *bar = host.drag->dragClearBar(column);
        layout->addWidget(bar);
        layout->addStretch(1);
        // Sized by hand, since the holder window itself lays nothing out.
        column->setGeometry(0, 0, 300, 120);
        holder.resize(300, 120);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        // A fixed slot of 40 px whatever it shows.
        QCOMPARE(bar->minimumHeight(), 40);
        QCOMPARE(bar->maximumHeight(), 40);
        QCOMPARE(bar->height(), 40);
        // The bar reports its mode in a "state" property, "empty" before anything is selected.
        QCOMPARE(bar->property("state").toString(), u"empty"_s);
        auto *filled = bar->findChild<QWidget *>(u"dragClearFilled"_s);
        QVERIFY(!filled->isVisible());

        // Three taps through tapToggle select k2, k9 and k4.
        for (const int r : {2, 9, 4})
            host.drag->tapToggle(u"k%1"_s.arg(r));
        QCOMPARE(bar->property("state").toString(), u"filled"_s);
        QVERIFY(filled->isVisible());
        // The count label's text carries the number of selected keys, 3.
        QCOMPARE(bar->findChild<QLabel *>(u"dragClearCount"_s)->text(), u"已选 3 项"_s);
        QCOMPARE(bar->height(), 40);
        auto *clear = bar->findChild<QPushButton *>(u"dragClearButton"_s);
        QCOMPARE(clear->text(), u"清空"_s);
        // QTRY allows for the same fade that hiding waits for below.
        QTRY_VERIFY(clear->isVisible());

        const int buzzes = host.vibrator.calls.size();
        const int syncs = host.syncs;
        // Clearing buzzes once and syncs once.
        QTest::mouseClick(clear, Qt::LeftButton);
        QVERIFY(host.drag->dragSelected().isEmpty());
        QCOMPARE(host.vibrator.calls.size(), buzzes + 1);
        QCOMPARE(host.syncs, syncs + 1);
        QCOMPARE(bar->property("state").toString(), u"empty"_s);
        QTRY_VERIFY(!filled->isVisible()); // after the fade
        QCOMPARE(bar->height(), 40);

        // Clearing an empty selection does nothing at all.
        host.drag->clearAllInTab();
        QCOMPARE(host.vibrator.calls.size(), buzzes + 1);
        QCOMPARE(host.syncs, syncs + 1);
    }

    void tapToggleIgnoresTheEmptyKey()
    {
        ListHost host(3);
        // An empty key neither selects, buzzes nor syncs.
        host.drag->tapToggle(QString());
        QVERIFY(host.selected().isEmpty());
        QVERIFY(host.vibrator.calls.isEmpty());
        QCOMPARE(host.syncs, 0);
    }

    void disposeStopsAutoScrollAndGestures()
    {
        ListHost host(30);
        QVERIFY(host.ok);
        QWidget *vp = host.viewport();
        QTest::mousePress(vp, Qt::LeftButton, {}, host.rowPoint(1));
        // y 280 lies in the bottom zone, so auto-scroll runs.
        QTest::mouseMove(vp, QPoint(60, 280));
        QVERIFY(host.drag->isAutoScrolling());
        // Disposing during a drag stops the timer and drops the anchor.
        host.drag->disposeDragSelect();
        QVERIFY(!host.drag->isAutoScrolling());
        QVERIFY(!host.drag->dragAnchor());
        // The pointer events belong to the list again.
        QTest::mouseRelease(vp, Qt::LeftButton, {}, QPoint(60, 280));
        // The detector no longer reports this click, so onTapAt records nothing.
        QTest::mouseClick(vp, Qt::LeftButton, {}, host.rowPoint(2));
        QVERIFY(host.taps.isEmpty());
    }
};

// Creates the application the test needs and runs every private slot as a test.
QTEST_MAIN(TestDragSelect)
#include "tst_drag_select.moc"
