/*
 * Builds the full-screen preview: a PreviewPager whose pages are PreviewItems made by _buildPage,
 * a translucent bar with back button, counter and selection mark laid over the pages, and a bottom
 * area holding the SelectionStrip, whose height is animated. Photo and thumbnail requests are
 * started once per asset id and kept in two caches, filled ahead for the page on screen and its
 * neighbours, so a page the pager builds again gets the same requests. A change of page, selection
 * or layout direction goes through _refresh, which updates counter, mark and strip and starts the
 * height animation. _layout then places every child from the animated height.
 */
#include "screens/asset_preview_screen.h"

#include "preview/preview_item.h"
#include "preview/preview_pager.h"
#include "preview/preview_video_item.h"
#include "preview/selection_strip.h"
#include "routing/app_router.h"
#include "theme/material_icons.h"

#include <QAbstractButton>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QScreen>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;

namespace {

// Fill of the selection mark while the item on screen is selected.
constexpr QRgb selectedGreen = 0xFF22C55E;
// Height of the top bar in pixels; the pages run up behind it, so it covers their top edge.
constexpr int barHeight = 56;
// Duration in milliseconds of the bottom area growing or shrinking.
constexpr int bottomMs = 200;
// Full-resolution photos are asked for no larger than a square of three times the page's longer
// side (sharp up to a 3x zoom), and never above this many pixels a side.
constexpr int fullImageCap = 4096;
// Glyph drawn as the white check inside a selected mark.
constexpr auto checkGlyph = static_cast<Glyph>(0xe5ca);

// A single Bezier segment from (0,0) to (1,1) with control points (0,0) and (0.58,1): the value
// moves fast at first and settles slowly at its end.
QEasingCurve easeOut()
{
    QEasingCurve curve(QEasingCurve::BezierSpline);
    curve.addCubicBezierSegment(QPointF(0.0, 0.0), QPointF(0.58, 1.0), QPointF(1.0, 1.0));
    return curve;
}

// A round button of the dark bar, drawn in white. It takes the keyboard focus only by Tab, so a
// click leaves the arrow keys with the pager.
class BarButton : public QAbstractButton
{
public:
    explicit BarButton(QWidget *parent)
        : QAbstractButton(parent)
    {
        setFixedSize(40, 40);
        setFocusPolicy(Qt::TabFocus);
        setCursor(Qt::PointingHandCursor);
    }

protected:
    virtual void paintIcon(QPainter &p, const QRectF &box) = 0;

    // A translucent white disc appears only while the button is pressed, hovered or focused: alpha
    // 60 when pressed, 30 otherwise. The 2 px white ring is drawn only for keyboard focus. The
    // icon is painted on top in every state.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        if (isDown() || underMouse() || hasFocus()) {
            p.setPen(hasFocus() ? QPen(Qt::white, 2) : Qt::NoPen);
            p.setBrush(QColor(255, 255, 255, isDown() ? 60 : 30));
            p.drawEllipse(QRectF(rect()).adjusted(1, 1, -1, -1));
        }
        paintIcon(p, rect());
    }
    // The hover disc depends on underMouse(), so entering and leaving must repaint the button.
    void enterEvent(QEnterEvent *event) override
    {
        update();
        QAbstractButton::enterEvent(event);
    }
    void leaveEvent(QEvent *event) override
    {
        update();
        QAbstractButton::leaveEvent(event);
    }
};

class BackButton : public BarButton
{
public:
    using BarButton::BarButton;

protected:
    // A 24 px arrow centred in the 40 px button. The layout direction is handed to the icon, so
    // the arrow is drawn for the current direction.
    void paintIcon(QPainter &p, const QRectF &box) override
    {
        const QPixmap arrow =
            MaterialIcons::pixmap(Glyph::arrowBack, 24, Qt::white, devicePixelRatioF(), layoutDirection());
        p.drawPixmap(QRectF(box.center() - QPointF(12, 12), QSizeF(24, 24)).toRect(), arrow);
    }
};

// The selection mark of the item on screen: a green disc with a white ring and check when it is
// selected, an empty white circle otherwise.
class SelectButton : public BarButton
{
public:
    using BarButton::BarButton;

    bool isSelected() const { return _selected; }
    // Equal values return early, so no repaint happens. The state is also kept in the "selected"
    // property, which can be read by name from outside.
    void setSelected(bool selected)
    {
        if (selected == _selected)
            return;
        _selected = selected;
        setProperty("selected", selected);
        update();
    }

protected:
    // The selected disc has radius 13 and the empty circle radius 12, each with a 2 px white pen,
    // so both stay well inside the 40 px button.
    void paintIcon(QPainter &p, const QRectF &box) override
    {
        const QPointF middle = box.center();
        if (_selected) {
            p.setPen(QPen(Qt::white, 2));
            p.setBrush(QColor::fromRgba(selectedGreen));
            p.drawEllipse(middle, 13.0, 13.0); // 28 across with the ring
            const QPixmap check = MaterialIcons::pixmap(checkGlyph, 18, Qt::white, devicePixelRatioF());
            p.drawPixmap(QRectF(middle - QPointF(9, 9), QSizeF(18, 18)).toRect(), check);
        } else {
            p.setPen(QPen(Qt::white, 2));
            p.setBrush(Qt::NoBrush);
            p.drawEllipse(middle, 12.0, 12.0);
        }
    }

private:
    bool _selected = false;
};

// The bar over the top of the pages: black at 40 %.
class PreviewBar : public QWidget
{
public:
    using QWidget::QWidget;

protected:
    // The alpha is qRound(255 * 0.4) = 102; the pages stay visible through the bar.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), QColor(0, 0, 0, qRound(255 * 0.4)));
    }
};

} // namespace

// The start index is clamped into the list. With 5 assets, 9 becomes 4 and -1 becomes 0; with none
// it is 0. A null factory falls back to createMediaVideoPlayer. _assets is declared before
// _currentIndex, so it is already filled when the clamp reads its size.
AssetPreviewScreen::AssetPreviewScreen(PhotoLibrary &library, QList<PhotoAsset> assets, int initialIndex,
                                       const QStringList &selectedIds, ToggleCallback onToggle,
                                       VideoPlayerFactory makePlayer, QWidget *parent)
    : QWidget(parent)
    , _library(library)
    , _assets(std::move(assets))
    , _onToggle(std::move(onToggle))
    , _makePlayer(makePlayer ? std::move(makePlayer) : VideoPlayerFactory(createMediaVideoPlayer))
    , _currentIndex(std::clamp(initialIndex, 0, std::max(0, int(_assets.size()) - 1)))
    , _selectedIds(selectedIds)
{
    setObjectName(u"assetPreviewScreen"_s);
    setFocusPolicy(Qt::StrongFocus);
    for (const PhotoAsset &asset : _assets)
        _assetById.insert(asset.id, asset); // a repeated id: the later one
    // This must come before _precacheAround, because each photo request started there is sized by
    // _fullBound.
    _fullBound = _boundFor();
    _precacheAround(_currentIndex);

    // The pager calls _buildPage for each page it builds; isCurrent tells the item whether it
    // starts as the page on screen.
    _pageCtrl = new PreviewPager(
        int(_assets.size()), _currentIndex,
        [this](int index, bool isCurrent, QWidget *parent) { return _buildPage(index, isCurrent, parent); }, this);
    connect(_pageCtrl, &PreviewPager::currentChanged, this, &AssetPreviewScreen::_onPageChanged);
    // A tap on the pager is handed to the item on screen, if there is one.
    connect(_pageCtrl, &PreviewPager::tapped, this, [this] {
        if (PreviewItem *item = currentItem())
            item->tap();
    });

    _bottomArea = new QWidget(this);
    _bottomArea->setObjectName(u"previewBottomArea"_s);
    _strip = new SelectionStrip(
        _library, _assetById, [this](const QString &id) { _jumpToAssetId(id); }, _bottomArea);
    // Each animation step stores the new height and lays the children out again, so the pages
    // shrink as the strip grows.
    _bottomAnim.setDuration(bottomMs);
    _bottomAnim.setEasingCurve(easeOut());
    connect(&_bottomAnim, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _bottomHeight = value.toReal();
        _layout();
    });

    // _refresh reads _counter and _selectButton, which exist only once _appBar has run.
    _bar = _appBar();
    _refresh();
    // The first frame shows the strip as it is, without growing it.
    _bottomAnim.stop();
    // _refresh may have started the animation towards the strip's height. Stopping it and taking
    // its end value shows the final height at once; if it was never given an end value, the area
    // starts at 0.
    _bottomHeight = _bottomAnim.endValue().isValid() ? _bottomAnim.endValue().toReal() : 0.0;
    _layout();
}

AssetPreviewScreen::~AssetPreviewScreen() = default;

// The back button and the selection mark are both 40 px wide, so the two equal stretches keep the
// counter centred in the bar.
QWidget *AssetPreviewScreen::_appBar()
{
    auto *bar = new PreviewBar(this);
    bar->setObjectName(u"previewAppBar"_s);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);

    auto *back = new BackButton(bar);
    back->setObjectName(u"backButton"_s);
    connect(back, &QAbstractButton::clicked, this, &AssetPreviewScreen::_close);
    row->addWidget(back);
    row->addStretch(1);

    _counter = new QLabel(bar);
    _counter->setObjectName(u"previewCounter"_s);
    _counter->setTextFormat(Qt::PlainText);
    _counter->setStyleSheet(u"color: white; background: transparent; font-size: 17px; font-weight: 600;"_s);
    row->addWidget(_counter);
    row->addStretch(1);

    auto *select = new SelectButton(bar);
    select->setObjectName(u"selectButton"_s);
    connect(select, &QAbstractButton::clicked, this, &AssetPreviewScreen::_toggleCurrent);
    _selectButton = select;
    row->addWidget(select);
    return bar;
}

PreviewItem *AssetPreviewScreen::currentItem() const { return _pageCtrl->item(_currentIndex); }

// Below 64 px on either side the host is taken as not yet laid out, and the screen's available
// size is used instead (1280×800 without a screen). Example: a 1280×800 host at ratio 2 gives 3 ×
// 1280 × 2 = 7680, capped to 4096. A 400×300 host at ratio 1 gives 1200.
QSize AssetPreviewScreen::_boundFor() const
{
    // The page is the window's content; before the first layout the router's size is the best guess.
    const QWidget *host = parentWidget();
    QSize page = host ? host->size() : QSize();
    if (page.width() < 64 || page.height() < 64)
        page = screen() ? screen()->availableSize() : QSize(1280, 800);
    const qreal dpr = host ? host->devicePixelRatioF() : devicePixelRatioF();
    const int side = std::min(fullImageCap, int(std::ceil(3.0 * std::max(page.width(), page.height()) * dpr)));
    return QSize(side, side);
}

// One request per asset id. The first call starts the library's full-image load at _fullBound, and
// later calls return the cached request. Videos get a request that is already finished with no
// image.
ImageRequest AssetPreviewScreen::_getBytes(const PhotoAsset &asset)
{
    // Videos are never read whole.
    if (asset.type == PhotoAsset::Type::video)
        return PreviewRequest<QImage>::ready(std::nullopt);
    auto it = _bytesCache.find(asset.id);
    if (it == _bytesCache.end())
        it = _bytesCache.insert(asset.id, PreviewRequest<QImage>::start(_library.fullImage(asset, _fullBound)));
    return it.value();
}

// Also cached per id; videos ask for a 1080 px thumbnail and photos for 800 px.
ThumbRequest AssetPreviewScreen::_getThumb(const PhotoAsset &asset)
{
    auto it = _thumbCache.find(asset.id);
    if (it == _thumbCache.end()) {
        const int side = asset.type == PhotoAsset::Type::video ? 1080 : 800;
        it = _thumbCache.insert(asset.id, PreviewRequest<PhotoThumbnail>::start(_library.thumbnail(asset, side)));
    }
    return it.value();
}

// Starts requests for the page at `index` and the pages on either side, clamped to the list. With
// 10 assets, index 0 covers 0–1 and index 9 covers 8–9; a single asset covers only 0.
void AssetPreviewScreen::_precacheAround(int index)
{
    if (_assets.isEmpty())
        return;
    const int last = int(_assets.size()) - 1;
    for (int i = std::clamp(index - 1, 0, last); i <= std::clamp(index + 1, 0, last); ++i) {
        _getThumb(_assets[i]);
        _getBytes(_assets[i]);
    }
}

// The page takes its requests from the caches, so a page built again after the pager dropped it
// does not load twice.
PreviewItem *AssetPreviewScreen::_buildPage(int index, bool isCurrent, QWidget *parent)
{
    const PhotoAsset &asset = _assets[index];
    return new PreviewItem(_library, asset, _getBytes(asset), _getThumb(asset), isCurrent, _makePlayer, parent);
}

// The counter and mark are updated before new neighbours are requested.
void AssetPreviewScreen::_onPageChanged(int index)
{
    _currentIndex = index;
    _refresh();
    _precacheAround(index);
}

// remove() reports whether the id was there: a selected item is unselected, otherwise it is added.
// The callback runs after the screen has redrawn its own state.
void AssetPreviewScreen::_toggleCurrent()
{
    if (_assets.isEmpty())
        return;
    const QString id = _assets[_currentIndex].id;
    if (!_selectedIds.remove(id))
        _selectedIds.insert(id);
    _refresh();
    if (_onToggle)
        _onToggle(id);
}

// Goes to the first asset with this id; an id not in the list changes nothing.
void AssetPreviewScreen::_jumpToAssetId(const QString &id)
{
    for (int i = 0; i < _assets.size(); ++i) {
        if (_assets[i].id == id) {
            _pageCtrl->jumpToPage(i);
            return;
        }
    }
}

// The counter is 1-based: index 2 of 5 reads "3 / 5", and an empty list reads "0 / 0". The cast
// holds because _selectButton is only ever set to the SelectButton made in _appBar.
void AssetPreviewScreen::_refresh()
{
    const QString currentId = _assets.isEmpty() ? QString() : _assets[_currentIndex].id;
    const bool selected = _selectedIds.contains(currentId);
    // Digits and a slash have no direction of their own: the mark reads them right to left in a
    // right-to-left layout, so the position comes first for the reader there too.
    const QString mark = layoutDirection() == Qt::RightToLeft ? u"\u200F"_s : QString();
    _counter->setText(mark + u"%1 / %2"_s.arg(_assets.isEmpty() ? 0 : _currentIndex + 1).arg(_assets.size()));
    static_cast<SelectButton *>(_selectButton)->setSelected(selected);
    _strip->setStrip(_selectedIds.keys(), currentId);

    // Compare against where the height is heading, not where it is now. A refresh while the strip
    // is already growing towards its height returns here and does not restart the animation.
    const qreal target = selected ? SelectionStrip::barHeight : 0;
    const qreal heading =
        _bottomAnim.state() == QAbstractAnimation::Running ? _bottomAnim.endValue().toReal() : _bottomHeight;
    if (target == heading)
        return;
    // Only a strip appearing from fully hidden scrolls to the current item; one that is already
    // partly shown keeps its scroll position.
    if (selected && _bottomHeight == 0)
        _strip->_scrollToCurrent(true); // a strip that appears starts at the item on screen
    _bottomAnim.stop();
    // Starting from the present height makes a reversal mid-way continue smoothly from where it
    // stands.
    _bottomAnim.setStartValue(_bottomHeight);
    _bottomAnim.setEndValue(target);
    _bottomAnim.start();
}

// The strip sits at y = bottom − barHeight inside the bottom area. While the area is shorter than
// the strip, only the strip's lowest `bottom` pixels show, so it appears to slide up. The height
// is clamped to 0..h, and an area of height 0 is hidden.
void AssetPreviewScreen::_layout()
{
    const int w = width();
    const int h = height();
    const int bottom = std::clamp(qRound(_bottomHeight), 0, h);
    // The pages reach up behind the bar.
    _pageCtrl->setGeometry(0, 0, w, h - bottom);
    _bottomArea->setGeometry(0, h - bottom, w, bottom);
    _bottomArea->setVisible(bottom > 0);
    _strip->setGeometry(0, bottom - SelectionStrip::barHeight, w, SelectionStrip::barHeight);
    _bar->setGeometry(0, 0, w, barHeight);
    // The bar is raised because the pager was created before it and would otherwise paint over it.
    _bar->raise();
}

void AssetPreviewScreen::resizeEvent(QResizeEvent *) { _layout(); }

// A direction change can arrive before _appBar has made the bar's widgets; _refresh would use them
// while they are still null. The check also lets the counter pick up or drop its direction mark.
void AssetPreviewScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LayoutDirectionChange && _selectButton)
        _refresh();
    QWidget::changeEvent(event);
}

void AssetPreviewScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
}

void AssetPreviewScreen::hideEvent(QHideEvent *event)
{
    // Leaving the screen (it is deleted a moment later) or covering it stops the sound at once.
    if (PreviewItem *item = currentItem(); item && item->video() && item->video()->player())
        item->video()->player()->pause();
    QWidget::hideEvent(event);
}

// In a right-to-left layout the arrows swap: Right steps back by one page and Left steps forward.
// Space acts like a tap on the item, and Escape closes. Other keys go to QWidget.
void AssetPreviewScreen::keyPressEvent(QKeyEvent *event)
{
    const bool rtl = layoutDirection() == Qt::RightToLeft;
    switch (event->key()) {
    case Qt::Key_Right: _pageCtrl->step(rtl ? -1 : 1); return;
    case Qt::Key_Left: _pageCtrl->step(rtl ? 1 : -1); return;
    case Qt::Key_Space:
        if (PreviewItem *item = currentItem())
            item->tap();
        return;
    case Qt::Key_Escape: _close(); return;
    default: QWidget::keyPressEvent(event);
    }
}

// Under a router that has a page below, this leaves the preview; otherwise the widget itself is
// closed.
void AssetPreviewScreen::_close()
{
    if (AppRouter *router = AppRouter::of(this); router && router->canPop())
        router->pop();
    else
        close();
}
