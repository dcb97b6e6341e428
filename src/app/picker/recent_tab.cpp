/*
 * Shows the photo library's recent assets as a four-column grid and keeps the selection store in
 * step with the cells the user marks. RecentTab asks for access, then lists one page of the first
 * collection, and a stacked widget shows the loading, denied, empty or grid page. RecentGrid
 * paints only the cells in view, reuses its mark widgets as cells scroll, and has the tab request
 * each visible cell's thumbnail once. Marking goes through DragSelect, whose hooks call back into
 * the tab for hit testing, taps and redraws. dragSync then runs _syncOnce passes one at a time:
 * they drop the files of unmarked assets and add the source files of newly marked ones.
 */
#include "picker/recent_tab.h"

#include "components/labels.h"
#include "components/spinner.h"
#include "core/log_categories.h"
#include "drag_select/drag_select.h"
#include "l10n/app_localizations.h"
#include "routing/app_router.h"
#include "screens/asset_preview_screen.h"
#include "screens/picker_screen.h"
#include "selection/selected_files_provider.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QCoro/QCoroFuture>
#include <QEvent>
#include <QFileInfo>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPixmap>
#include <QPixmapCache>
#include <QPointer>
#include <QPushButton>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>
#include <QtConcurrent/QtConcurrentRun>
#include <QtMath>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;

namespace {

constexpr auto checkGlyph = static_cast<Glyph>(0xe5ca);
constexpr auto playGlyph = static_cast<Glyph>(0xe038); // play_circle_filled
constexpr auto movieGlyph = static_cast<Glyph>(0xe02c);
// The mark widget's side: the drawn mark plus 6 px on each side that still takes taps.
constexpr int markBox = RecentTab::markSize + 2 * 6;

// Rounds to the nearest second: 1499 ms becomes 1 s, shown as "0:01"; 3 725 000 ms becomes 3725 s,
// shown as "1:02:05".
QString durationText(qint64 ms)
{
    const qint64 s = (ms + 500) / 1000;
    if (s >= 3600)
        return u"%1:%2:%3"_s.arg(s / 3600).arg(s / 60 % 60, 2, 10, QChar(u'0')).arg(s % 60, 2, 10, QChar(u'0'));
    return u"%1:%2"_s.arg(s / 60).arg(s % 60, 2, 10, QChar(u'0'));
}

// The middle square, which is what a cell shows of a picture cropped to fill it.
QImage centreSquare(const QImage &image)
{
    // For example, a 400×300 image gives side 300 and is copied from x 50, y 0.
    const int side = std::min(image.width(), image.height());
    return image.copy((image.width() - side) / 2, (image.height() - side) / 2, side, side)
        .convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The mark at a cell's top right corner, with the space around it that takes taps: a green disc
// with a check when the cell is selected, an empty white ring with a soft shadow otherwise.
class SelectionMark : public QAbstractButton
{
public:
    explicit SelectionMark(QWidget *parent)
        : QAbstractButton(parent)
    {
        setObjectName(u"recentMark"_s);
        setFixedSize(markBox, markBox);
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
        setCheckable(true);
    }

    // The asset this mark stands for now; _layoutMarks reassigns it when the mark moves to another
    // cell.
    QString assetId;

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.drawPixmap(0, 0, look(isChecked(), devicePixelRatioF()));
    }

private:
    // The two looks, drawn once per screen density: the grid scrolls dozens of marks a frame.
    static QPixmap look(bool checked, qreal dpr)
    {
        // The key holds the checked state and the pixel ratio, so each density gets its own pair
        // in the shared QPixmapCache.
        const QString key = u"ferrybox.recentMark/%1/%2"_s.arg(checked).arg(dpr);
        QPixmap cached;
        if (QPixmapCache::find(key, &cached))
            return cached;
        // The pixel size is rounded up so the device pixels cover the whole logical box.
        QPixmap out(qCeil(markBox * dpr), qCeil(markBox * dpr));
        out.setDevicePixelRatio(dpr);
        out.fill(Qt::transparent);
        QPainter p(&out);
        p.setRenderHint(QPainter::Antialiasing);
        const QPointF c(markBox / 2.0, markBox / 2.0);
        const qreal r = RecentTab::markSize / 2.0;
        // Checked: a white disc with a green one 1.5 px smaller on top, leaving a white rim, and
        // the 14 px check centred by the 7 px offset.
        if (checked) {
            p.setPen(Qt::NoPen);
            p.setBrush(Qt::white);
            p.drawEllipse(c, r, r);
            p.setBrush(QColor::fromRgba(RecentTab::markGreen));
            p.drawEllipse(c, r - 1.5, r - 1.5);
            p.drawPixmap(QPointF(c.x() - 7, c.y() - 7), MaterialIcons::pixmap(checkGlyph, 14, Qt::white, dpr));
        } else {
            // A soft dark halo, so the ring shows on white pictures too.
            p.setBrush(Qt::NoBrush);
            // Three strokes from the widest and faintest (4 px, alpha 22) to the narrowest and
            // darkest (2 px, alpha 42).
            for (int i = 3; i >= 1; --i) {
                p.setPen(QPen(QColor(0, 0, 0, 22 + 10 * (3 - i)), 1.0 + i));
                p.drawEllipse(c, r - 0.5, r - 0.5);
            }
            // A faint fill inside a 2 px white ring.
            p.setBrush(QColor(0, 0, 0, 30));
            p.setPen(QPen(Qt::white, 2));
            p.drawEllipse(c, r - 1, r - 1);
        }
        p.end();
        QPixmapCache::insert(key, out);
        return out;
    }
};

} // namespace

// The grid of the tab: four square cells to a row, painted as they come into view, with the
// selection marks of the visible cells as the only child widgets. Its width decides the cells'
// size; the scroll bar lies over the right margin so the cells keep the whole width.
class RecentGrid : public QAbstractScrollArea
{
public:
    // The area's own vertical bar stays hidden but still holds the scroll position. The visible
    // _bar is a separate child laid over the viewport and kept in step with it both ways.
    RecentGrid(RecentTab &tab, QWidget *parent)
        : QAbstractScrollArea(parent)
        , _tab(tab)
    {
        setObjectName(u"recentGrid"_s);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setObjectName(u"recentGridViewport"_s);
        viewport()->setAutoFillBackground(false);
        viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
        viewport()->setCursor(Qt::PointingHandCursor);
        verticalScrollBar()->setSingleStep(20);

        _bar = new QScrollBar(Qt::Vertical, this);
        _bar->setObjectName(u"recentGridScrollBar"_s);
        _bar->hide();
        QScrollBar *own = verticalScrollBar();
        // The range and page step are copied over, and the overlay bar shows only when there is
        // something to scroll.
        connect(own, &QScrollBar::rangeChanged, _bar, [this](int min, int max) {
            _bar->setRange(min, max);
            _bar->setPageStep(verticalScrollBar()->pageStep());
            _bar->setVisible(max > min);
        });
        // A two-way link; QScrollBar emits valueChanged only on a real change, so the pair does
        // not loop.
        connect(own, &QScrollBar::valueChanged, _bar, &QScrollBar::setValue);
        connect(_bar, &QScrollBar::valueChanged, own, &QScrollBar::setValue);
    }

    // The assets, the width or the selection changed.
    void refresh()
    {
        // The range goes first: setting it can clamp the scroll value, which the marks and
        // visibleRange read.
        _updateRange();
        _layoutMarks();
        viewport()->update();
    }

    // Repaints just the one cell's rectangle.
    void updateCell(int index) { viewport()->update(_tab.cellRect(index).toAlignedRect()); }

    // The first and one past the last index of the cells in view.
    std::pair<int, int> visibleRange() const
    {
        // A pitch no bigger than the gap means the cells have no size, so nothing is visible.
        const int n = int(_tab._assets.size());
        const qreal pitch = _pitch();
        if (n == 0 || pitch <= RecentTab::gap)
            return {0, 0};
        const qreal top = verticalScrollBar()->value();
        // Example with a gap of 4 and a pitch of 100: scrolled to 250 in a 300 px viewport gives
        // rows 2 to 5, so indices 8 up to 24, each capped at the asset count.
        const int firstRow = std::max(0, int(std::floor((top - RecentTab::gap) / pitch)));
        const int lastRow = int(std::floor((top + viewport()->height()) / pitch));
        return {std::min(n, firstRow * RecentTab::columns), std::min(n, (lastRow + 1) * RecentTab::columns)};
    }

protected:
    void resizeEvent(QResizeEvent *event) override
    {
        QAbstractScrollArea::resizeEvent(event);
        // The tab's hit testing and cell geometry read these cached sizes.
        _tab._viewW = viewport()->width();
        _tab._viewH = viewport()->height();
        const int w = _bar->sizeHint().width();
        const QRect area = viewport()->geometry();
        // The overlay bar sits over the viewport's right edge, or its left edge right to left. It
        // is raised above the marks.
        _bar->setGeometry(isRightToLeft() ? area.left() : area.right() + 1 - w, area.top(), w, area.height());
        _bar->raise();
        refresh();
        _tab._requestVisible();
    }

    // dx is ignored because horizontal scrolling is off.
    void scrollContentsBy(int, int dy) override
    {
        // Moves the painted cells and their marks; only the strip that comes into view repaints.
        viewport()->scroll(0, dy);
        _layoutMarks();
        _tab._requestVisible();
    }

    void paintEvent(QPaintEvent *event) override
    {
        QPainter p(viewport());
        const QRect dirty = event->rect();
        // With WA_OpaquePaintEvent no background is drawn, so the whole dirty area is filled
        // first.
        p.fillRect(dirty, QColor::fromRgba(RecentTab::background));
        const auto [from, to] = visibleRange();
        const DragKeySet &selected = _tab._drag->dragSelected();
        for (int i = from; i < to; ++i) {
            // Whole pixels, so a thumbnail is a plain copy of its pixmap.
            const QRectF exact = _tab.cellRect(i);
            // Neighbouring cells round their shared edges the same way, so cells tile without
            // pixel gaps or overlaps. QRect's corners are inclusive, hence the −1.
            const QRect cellBox(QPoint(qRound(exact.left()), qRound(exact.top())),
                                QPoint(qRound(exact.right()) - 1, qRound(exact.bottom()) - 1));
            const QRectF cell(cellBox);
            if (!cellBox.intersects(dirty))
                continue;
            const PhotoAsset &asset = _tab._assets[i];
            const auto thumb = _tab._thumbReqs.find(asset.id);
            const bool hasImage = thumb != _tab._thumbReqs.end() && !thumb->square.isNull();
            // A cell without an image keeps the plain background until its thumbnail arrives.
            if (hasImage)
                p.drawPixmap(cellBox.topLeft(), _scaled(*thumb, cellBox.size()));
            if (asset.type == PhotoAsset::Type::video) {
                // The frameless look is drawn only once the fetch has finished without an image,
                // so pending cells stay blank.
                if (!hasImage && thumb != _tab._thumbReqs.end() && thumb->done)
                    _paintBareVideo(p, cell, thumb->durationMs);
                const QPixmap &play = _icon(playGlyph, RecentTab::playSize, Qt::white);
                const QPointF at(cell.right() - 4 - RecentTab::playSize, cell.bottom() - 4 - RecentTab::playSize);
                // A faint shadow keeps the white symbol visible on pale frames.
                p.setPen(Qt::NoPen);
                p.setBrush(QColor(0, 0, 0, 60));
                p.drawEllipse(QRectF(at, QSizeF(RecentTab::playSize, RecentTab::playSize)).adjusted(1, 1, -1, -1));
                p.drawPixmap(at, play);
            }
            // Selected cells get a 28 % tint over the picture.
            if (selected.contains(asset.id)) {
                QColor veil = QColor::fromRgba(RecentTab::tint);
                veil.setAlphaF(0.28f);
                p.fillRect(cell, veil);
            }
        }
    }

private:
    // The thumbnail at the cell's size in device pixels, scaled once for each size.
    const QPixmap &_scaled(RecentTab::Thumb &thumb, QSize cell)
    {
        const qreal dpr = devicePixelRatioF();
        const QSize device = (QSizeF(cell) * dpr).toSize();
        if (thumb.scaled.size() != device) {
            thumb.scaled =
                QPixmap::fromImage(thumb.square.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
            thumb.scaled.setDevicePixelRatio(dpr);
        }
        return thumb.scaled;
    }

    qreal _pitch() const { return _tab._cellSide() + RecentTab::gap; }

    // A video without a frame: its kind and, when known, its length.
    void _paintBareVideo(QPainter &p, const QRectF &cell, std::optional<qint64> durationMs)
    {
        // The symbol is a third of the cell's width, kept between 16 and 40 px: a 90 px cell gives
        // 30.
        const int size = std::clamp(int(cell.width() / 3), 16, 40);
        const QPixmap &movie = _icon(movieGlyph, size, QColor::fromRgba(AppColors::hint));
        // With a known duration, 18 px of text are added below the symbol, and the pair is centred
        // as one block.
        const qreal textHeight = durationMs ? 18 : 0;
        const QPointF at(cell.center().x() - size / 2.0, cell.center().y() - (size + textHeight) / 2.0);
        p.drawPixmap(at, movie);
        if (!durationMs)
            return;
        QFont font = p.font();
        font.setPixelSize(12);
        p.setFont(font);
        p.setPen(QColor::fromRgba(AppColors::textSecondary));
        p.drawText(QRectF(cell.left(), at.y() + size, cell.width(), textHeight), Qt::AlignCenter,
                   durationText(*durationMs));
    }

    // Pixmaps are cached per glyph, size, colour and pixel ratio for this grid's lifetime.
    const QPixmap &_icon(Glyph glyph, int size, const QColor &colour)
    {
        const qreal dpr = devicePixelRatioF();
        const QString key = u"%1/%2/%3/%4"_s.arg(int(glyph)).arg(size).arg(colour.rgba()).arg(dpr);
        auto it = _icons.find(key);
        if (it == _icons.end())
            it = _icons.insert(key, MaterialIcons::pixmap(glyph, size, colour, dpr));
        return *it;
    }

    void _updateRange()
    {
        const int n = int(_tab._assets.size());
        // Example: 9 assets make 3 rows, so the content is gap + 3 × pitch, with a gap above each
        // row and below the last. The maximum scroll is that height rounded up minus the viewport,
        // never below 0.
        const int rows = (n + RecentTab::columns - 1) / RecentTab::columns;
        const qreal content = rows == 0 ? 0 : RecentTab::gap + rows * _pitch();
        QScrollBar *bar = verticalScrollBar();
        bar->setPageStep(std::max(1, viewport()->height()));
        bar->setRange(0, std::max(0, int(std::ceil(content)) - viewport()->height()));
    }

    // A mark for each cell in view: a cell that stays in view keeps its own, and the marks of
    // cells that left serve the cells that came in.
    void _layoutMarks()
    {
        const auto [from, to] = visibleRange();
        // First pass: marks of cells that left the view go to the spare list.
        for (auto it = _markOf.begin(); it != _markOf.end();) {
            if (it.key() < from || it.key() >= to) {
                _spare.append(it.value());
                it = _markOf.erase(it);
            } else {
                ++it;
            }
        }
        const DragKeySet &selected = _tab._drag->dragSelected();
        for (int i = from; i < to; ++i) {
            // operator[] adds an empty slot for a new index, which is then filled from the spares
            // or with a new mark.
            SelectionMark *&mark = _markOf[i];
            if (!mark)
                mark = _spare.isEmpty() ? _newMark() : _spare.takeLast();
            const QRectF cell = _tab.cellRect(i);
            mark->assetId = _tab._assets[i].id;
            // The id and checked state are set on every layout, because a reused mark may have
            // served another asset.
            mark->setChecked(selected.contains(mark->assetId));
            // At the cell's top right corner.
            mark->move(qRound(cell.right()) - markBox, qRound(cell.top()));
            mark->show();
        }
        for (SelectionMark *mark : std::as_const(_spare))
            mark->hide();
    }

    SelectionMark *_newMark()
    {
        auto *mark = new SelectionMark(viewport());
        // The toggle uses the mark's id at click time, so it follows reuse.
        connect(mark, &QAbstractButton::clicked, this, [this, mark] { _tab._drag->tapToggle(mark->assetId); });
        return mark;
    }

    RecentTab &_tab;
    QScrollBar *_bar = nullptr;
    QHash<int, SelectionMark *> _markOf; // by cell index
    QList<SelectionMark *> _spare;
    QHash<QString, QPixmap> _icons;
};

// The hooks give DragSelect hit testing, ids, the sync, taps, redraws and the viewport height, all
// answered by this tab.
RecentTab::RecentTab(PhotoLibrary &library, SelectedFilesNotifier &selection, Vibrator &vibrator, QWidget *parent)
    : QWidget(parent)
    , _library(library)
    , _selection(selection)
{
    setObjectName(u"recentTab"_s);
    DragSelect::Hooks hooks;
    hooks.dragIndexAt = [this](QPointF point) { return dragIndexAt(point); };
    hooks.dragIdAt = [this](int index) { return dragIdAt(index); };
    hooks.dragSync = [this] { dragSync(); };
    hooks.onTapAt = [this](int index) { onTapAt(index); };
    // A redraw can arrive before the grid exists, since the hooks are set first.
    hooks.redraw = [this] {
        if (_grid)
            _grid->refresh();
    };
    hooks.viewportHeight = [this] { return _viewH; };
    _drag = new DragSelect(vibrator, std::move(hooks), this);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _states = new QStackedWidget(this);
    column->addWidget(_states);

    // The page order is fixed: 0 loading, 1 denied, 2 empty, 3 grid. _showState and _load select
    // pages by these indexes.
    _states->addWidget(spinnerPage(u"recentLoading"_s, 3.5, _states));

    auto *denied = new QWidget(_states);
    denied->setObjectName(u"recentDenied"_s);
    auto *deniedColumn = new QVBoxLayout(denied);
    deniedColumn->setContentsMargins(24, 24, 24, 24);
    deniedColumn->setSpacing(16);
    deniedColumn->addStretch(1);
    _deniedText = textLabel(u"body"_s, denied, u"permissionText"_s);
    _deniedText->setAlignment(Qt::AlignCenter);
    _deniedText->setWordWrap(true);
    deniedColumn->addWidget(_deniedText);
    _enable = new QPushButton(denied);
    _enable->setObjectName(u"enableButton"_s);
    _enable->setProperty("variant", u"filled"_s);
    _enable->setCursor(Qt::PointingHandCursor);
    connect(_enable, &QPushButton::clicked, this, [this] { _library.openSettings(); });
    deniedColumn->addWidget(_enable, 0, Qt::AlignHCenter);
    deniedColumn->addStretch(1);
    _states->addWidget(denied);

    auto *empty = new QWidget(_states);
    empty->setObjectName(u"recentEmpty"_s);
    auto *emptyColumn = new QVBoxLayout(empty);
    _emptyText = textLabel(u"bodySmall"_s, empty, u"noContent"_s);
    _emptyText->setAlignment(Qt::AlignCenter);
    emptyColumn->addWidget(_emptyText);
    _states->addWidget(empty);

    auto *gridPage = new QWidget(_states);
    gridPage->setObjectName(u"recentGridPage"_s);
    auto *gridColumn = new QVBoxLayout(gridPage);
    gridColumn->setContentsMargins(0, 0, 0, 0);
    gridColumn->setSpacing(0);
    // The grid page has DragSelect's clear bar above the grid.
    gridColumn->addWidget(_drag->dragClearBar(gridPage));
    _grid = new RecentGrid(*this, gridPage);
    // DragSelect watches the grid for taps and drags.
    _drag->dragDetector(_grid);
    gridColumn->addWidget(_grid, 1);
    _states->addWidget(gridPage);

    _retranslate();
    _showState();
    // Loading starts here and carries on after the constructor returns.
    _load();
}

RecentTab::~RecentTab()
{
    // DragSelect is disposed before the widgets its hooks reach are deleted.
    _drag->disposeDragSelect();
    // The grid's paint and marks read this tab's state: it goes first.
    delete _states;
    // Cleared so later checks of _grid see no grid.
    _grid = nullptr;
}

QAbstractScrollArea *RecentTab::grid() const { return _grid; }

qreal RecentTab::_scrollOffset() const
{
    // The offset is 0 unless the grid page is showing.
    if (!_grid || _states->currentWidget() != _grid->parentWidget())
        return 0;
    return _grid->verticalScrollBar()->value();
}

// Example: width 400, gap 4: side (400 − 8 − 12) / 4 = 95, pitch 99. The point (210, 120)
// unscrolled gives y 116, so row 1; x − gap = 206, so column 2; index 6.
std::optional<int> RecentTab::dragIndexAt(QPointF point) const
{
    if (_viewW <= 0 || _assets.isEmpty())
        return std::nullopt;
    const qreal y = point.y() + _scrollOffset() - gap;
    // A point in the top gap maps to no cell.
    if (y < 0)
        return std::nullopt;
    const qreal pitch = _cellSide() + gap;
    // Right to left, the first column is the rightmost one.
    const qreal x = layoutDirection() == Qt::RightToLeft ? _viewW - point.x() : point.x();
    // Points in the gaps or past either edge clamp to a column, so a drag along the edge still
    // hits a cell.
    const int column = std::clamp(int(std::floor((x - gap) / pitch)), 0, columns - 1);
    const int row = int(std::floor(y / pitch));
    if (row < 0)
        return std::nullopt;
    const qint64 index = qint64(row) * columns + column;
    // A point below the last cell maps to the last asset.
    return int(std::clamp<qint64>(index, 0, _assets.size() - 1));
}

QString RecentTab::dragIdAt(int index) const
{
    return index >= 0 && index < _assets.size() ? _assets[index].id : QString();
}

void RecentTab::onTapAt(int index)
{
    if (index >= 0 && index < _assets.size())
        _openPreview(index);
}

void RecentTab::_openPreview(int index)
{
    // The signal goes out even when no router is found.
    emit previewRequested(index);
    AppRouter *router = AppRouter::of(this);
    if (!router)
        return;
    // Every toggle in the preview reaches this tab at once; nothing comes back when it closes.
    const QPointer<RecentTab> self(this);
    auto *preview = new AssetPreviewScreen(
        _library, _assets, index, _drag->dragSelected().keys(),
        [self](const QString &id) {
            if (self)
                self->_drag->tapToggle(id);
        },
        createMediaVideoPlayer, router);
    router->pushPage(preview);
}

// With width 400 and gap 4: (400 − 8 − 12) / 4 = 95.
qreal RecentTab::_cellSide() const { return (_viewW - 2 * gap - (columns - 1) * gap) / columns; }

// Example with side 95: index 6 is column 2, row 1, so x 4 + 2 × 99 = 202 and y 4 + 99 = 103, less
// the scroll offset to give viewport coordinates.
QRectF RecentTab::cellRect(int index) const
{
    const qreal side = _cellSide();
    const qreal pitch = side + gap;
    int column = index % columns;
    if (layoutDirection() == Qt::RightToLeft)
        column = columns - 1 - column;
    return QRectF(gap + column * pitch, gap + (index / columns) * pitch - _scrollOffset(), side, side);
}

// An empty image when the asset has no thumbnail yet.
QImage RecentTab::thumbnailOf(const QString &assetId) const { return _thumbReqs.value(assetId).square; }

QCoro::Task<> RecentTab::_load()
{
    // The tab can be deleted during any await, so self is checked after each one before members
    // are touched.
    const QPointer<RecentTab> self(this);
    PhotoLibrary &library = _library;
    try {
        const PhotoAccess access = co_await library.requestAccess();
        if (!self)
            co_return;
        // Limited access still lists whatever it allows.
        if (access != PhotoAccess::authorized && access != PhotoAccess::limited) {
            _loading = false;
            _denied = true;
            _showState();
            co_return;
        }
        // Only the first collection is used, and only one page of pageSize assets from offset 0.
        const QList<PhotoCollection> collections = co_await library.collections(true);
        if (!self)
            co_return;
        if (!collections.isEmpty()) {
            const PhotoCollection all = collections.first();
            const QList<PhotoAsset> page = co_await library.assetsPage(all, 0, pageSize);
            if (!self)
                co_return;
            for (const PhotoAsset &asset : page) {
                // _indexOf maps an id to its position, for thumbnail repaints and the sync.
                _indexOf.insert(asset.id, int(_assets.size()));
                _assets.append(asset);
            }
        }
        _loading = false;
        _showState();
    } catch (const std::exception &e) {
        // The tab stays in its loading state; it shows that there is nothing to pick.
        qCWarning(lcShare) << "the photo library did not list its items:" << e.what();
        // Index 2 is the empty page.
        if (self)
            _states->setCurrentIndex(2);
    }
}

void RecentTab::_showState()
{
    // Priority: loading, then denied, then empty, then the grid.
    int page = 3;
    if (_loading)
        page = 0;
    else if (_denied)
        page = 1;
    else if (_assets.isEmpty())
        page = 2;
    _states->setCurrentIndex(page);
    // When the grid shows, it is laid out and the visible thumbnails are requested.
    if (page == 3) {
        _grid->refresh();
        _requestVisible();
    }
}

void RecentTab::_thumb(const PhotoAsset &asset)
{
    // The entry goes in before the fetch, so each asset is fetched at most once, even while its
    // fetch runs.
    if (_thumbReqs.contains(asset.id))
        return;
    _thumbReqs.insert(asset.id, Thumb{});
    _fetchThumb(asset);
}

void RecentTab::_requestVisible()
{
    // Nothing is requested unless the grid page is showing and has a width.
    if (!_grid || _loading || _states->currentWidget() != _grid->parentWidget() || _viewW <= 0)
        return;
    const auto [from, to] = _grid->visibleRange();
    for (int i = from; i < to; ++i)
        _thumb(_assets[i]);
}

QCoro::Task<> RecentTab::_fetchThumb(PhotoAsset asset)
{
    const QPointer<RecentTab> self(this);
    PhotoLibrary &library = _library;
    std::optional<PhotoThumbnail> thumb;
    try {
        // A failed fetch leaves no thumbnail, but the entry is still marked done below, so a video
        // draws its frameless look.
        thumb = co_await library.thumbnail(asset, thumbSide);
    } catch (const std::exception &e) {
        qCDebug(lcShare) << "no thumbnail for" << asset.id << e.what();
    }
    if (!self)
        co_return;
    Thumb &state = _thumbReqs[asset.id];
    state.done = true;
    if (thumb) {
        state.durationMs = thumb->durationMs;
        if (!thumb->image.isNull())
            state.square = centreSquare(thumb->image);
    }
    // Only that asset's cell repaints.
    if (const auto at = _indexOf.constFind(asset.id); at != _indexOf.cend())
        _grid->updateCell(*at);
}

void RecentTab::dragSync()
{
    // One run at a time, so an asset is never added twice; a request during a run runs again after it.
    if (_syncing) {
        _syncAgain = true;
        return;
    }
    _runSyncs();
}

QCoro::Task<> RecentTab::_runSyncs()
{
    const QPointer<RecentTab> self(this);
    _syncing = true;
    do {
        _syncAgain = false;
        // A request that arrives during a pass sets _syncAgain, which runs one more pass.
        const bool alive = co_await _syncOnce();
        // Once the tab is gone the flags are left as they are.
        if (!alive || !self)
            co_return;
    } while (_syncAgain);
    _syncing = false;
    emit synced();
}

QCoro::Task<bool> RecentTab::_syncOnce()
{
    const QPointer<RecentTab> self(this);
    PhotoLibrary &library = _library;
    SelectedFilesNotifier &store = _selection;

    // A copy, because the loop removes entries from _addedOrder.
    const QStringList recorded = _addedOrder;
    // First pass: assets no longer marked have the files this tab added removed from the store.
    for (const QString &id : recorded) {
        if (_drag->dragSelected().contains(id))
            continue;
        const QString path = _added.take(id);
        _addedOrder.removeOne(id);
        store.removeByPath(path);
    }

    // Second pass: each marked asset not yet recorded gets its source file.
    const QStringList wanted = _drag->dragSelected().keys();
    for (const QString &id : wanted) {
        if (_added.contains(id))
            continue;
        const auto found = _indexOf.constFind(id);
        std::optional<QString> file;
        PhotoAsset asset;
        // An id this tab does not list has no file and is deselected below.
        if (found != _indexOf.cend()) {
            asset = _assets.at(*found);
            try {
                file = co_await library.sourceFile(asset);
            } catch (const std::exception &e) {
                qCDebug(lcShare) << "no file for" << id << e.what();
            }
            if (!self)
                co_return false;
        }
        if (!file) {
            // It cannot be shared; its mark goes at the redraw below.
            _drag->dragDeselect(id);
            continue;
        }
        const QString path = *file;
        // A path already in the store is not added again but is still recorded, so unmarking the
        // asset later removes it from the store.
        if (!store.containsPath(path)) {
            const QString name = co_await PickerScreen::resolveAssetName(library, asset, path);
            if (!self)
                co_return false;
            // The file size is read on a worker thread while the coroutine waits.
            QFuture<qint64> measuring = QtConcurrent::run([path] { return QFileInfo(path).size(); });
            const qint64 size = co_await measuring;
            if (!self)
                co_return false;
            store.add(name, size, u"file"_s, path);
        }
        _added.insert(id, path);
        _addedOrder.append(id);
    }
    // The redraw clears the marks of assets that were deselected.
    _grid->refresh();
    co_return true;
}

void RecentTab::_retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    _deniedText->setText(t.pickerNeedPhotoPermission());
    _enable->setText(t.commonGoEnable());
    _emptyText->setText(t.pickerNoContent());
}

void RecentTab::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    // A direction change remaps the columns, so the grid lays itself out again.
    if (event->type() == QEvent::LayoutDirectionChange && _grid)
        _grid->refresh();
    QWidget::changeEvent(event);
}
