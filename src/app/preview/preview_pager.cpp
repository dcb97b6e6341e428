/*
 * Lays pages side by side and turns them by drag, flick, step or jump. Every page's position
 * derives from `_current` and one shared shift, `_offset`, which `_place` applies: drags set it
 * directly, while `_anim` animates it back to 0 after `_settleTo` or `_bounce`. `_setCurrent`
 * moves the index, and `_syncPages` then keeps only the current page and its neighbours built.
 * `_settleTo` adds a page width to the offset before changing the index, so the pages stay put and
 * then slide. A press catches a running animation, a move becomes a drag only once it is mostly
 * horizontal, and the release picks the target from distance or flick speed.
 */
#include "preview/preview_pager.h"

#include "preview/preview_item.h"

#include <QApplication>
#include <QEasingCurve>
#include <QEvent>
#include <QMouseEvent>

#include <algorithm>
#include <cmath>

namespace {

// Durations in ms of the animations started by `_settleTo` and `_bounce`.
constexpr int settleMs = 280;
constexpr int bounceMs = 320;
// How much of a drag past either end the pages follow.
constexpr qreal edgeGive = 0.35;
// A quick flick turns the page even when it moved less than half a page (pixels per ms).
constexpr qreal flickSpeed = 0.35;
// Only pointer samples from about the last 80 ms count towards the release speed; at least two are
// always kept.
constexpr qint64 speedWindowMs = 80;

} // namespace

// A negative count becomes 0, and the initial index is clamped into range: count 5 with index 9
// gives 4, and count 0 gives 0.
PreviewPager::PreviewPager(int count, int initialIndex, Builder build, QWidget *parent)
    : QWidget(parent)
    , _count(std::max(0, count))
    , _current(std::clamp(initialIndex, 0, std::max(0, count - 1)))
    , _build(std::move(build))
{
    setObjectName(QStringLiteral("previewPager"));
    _anim.setEasingCurve(QEasingCurve::OutCubic);
    // The animation drives `_offset`, and each new value moves every built page.
    connect(&_anim, &QVariantAnimation::valueChanged, this, [this](const QVariant &value) {
        _offset = value.toReal();
        _place();
    });
    // Called directly because `_current` is already set, so `_setCurrent` would return early and
    // build nothing.
    _syncPages();
}

qreal PreviewPager::_nextSide() const { return layoutDirection() == Qt::RightToLeft ? -1.0 : 1.0; }

void PreviewPager::jumpToPage(int index)
{
    // Out-of-range indexes are ignored; with no pages, every index is.
    if (index < 0 || index >= _count)
        return;
    // Stops a running slide so it cannot overwrite the reset offset afterwards.
    _anim.stop();
    _offset = 0;
    _setCurrent(index);
    _place();
}

void PreviewPager::step(int step)
{
    if (step == 0)
        return;
    const int target = _current + step;
    // Past either end, the pages bounce instead of turning.
    if (target < 0 || target >= _count) {
        _bounce(step);
        return;
    }
    _settleTo(target);
}

void PreviewPager::_setCurrent(int index)
{
    if (index == _current)
        return;
    _current = index;
    emit currentChanged(index);
    _syncPages();
}

void PreviewPager::_syncPages()
{
    // With count 0, `last` is -1, so every built page is erased below.
    const int first = std::max(0, _current - 1);
    const int last = std::min(_count - 1, _current + 1);
    for (auto it = _items.begin(); it != _items.end();) {
        if (it.key() < first || it.key() > last) {
            delete it.value(); // a video's player goes with it, now
            it = _items.erase(it);
        } else {
            ++it;
        }
    }
    // The page on screen first, so it starts loading before its neighbours.
    QList<int> wanted{_current};
    if (first < _current)
        wanted.append(first);
    if (last > _current)
        wanted.append(last);
    for (int i : std::as_const(wanted)) {
        // With no pages, `wanted` still holds index 0, so nothing is built.
        if (_items.contains(i) || _count == 0)
            continue;
        PreviewItem *page = _build(i, i == _current, this);
        _items.insert(i, page);
        page->show();
    }
    for (auto it = _items.cbegin(); it != _items.cend(); ++it)
        it.value()->setCurrent(it.key() == _current);
    _place();
}

void PreviewPager::_place()
{
    const int w = width();
    for (auto it = _items.cbegin(); it != _items.cend(); ++it) {
        // Example, left to right, width 400: the next page with offset -100 sits at x = 300; in
        // right to left it sits at -400 - 100.
        const qreal x = _nextSide() * (it.key() - _current) * w + _offset;
        it.value()->setGeometry(qRound(x), 0, w, height());
    }
}

void PreviewPager::_settleTo(int index)
{
    // The new page keeps its place on screen and slides in from there.
    _offset += _nextSide() * (index - _current) * width();
    // Example, width 400, going from page 2 to page 3 after a drag to offset -250: the offset
    // becomes 150, so page 3 stays where it was (400 - 250) before sliding to 0.
    _setCurrent(index);
    _anim.stop();
    _anim.setDuration(settleMs);
    _anim.setEasingCurve(QEasingCurve::OutCubic);
    // Clears the 0.3 key value a bounce may have left, which would otherwise pull the slide
    // through the bounce's push.
    _anim.setKeyValues({});
    _anim.setStartValue(_offset);
    _anim.setEndValue(0.0);
    _anim.start();
}

void PreviewPager::_bounce(int towards)
{
    // A short push past the end and back, as the edge of a list bounces.
    const qreal push = -_nextSide() * towards * std::min(48.0, width() * 0.08);
    _anim.stop();
    _anim.setDuration(bounceMs);
    _anim.setEasingCurve(QEasingCurve::Linear);
    _anim.setKeyValues({});
    _anim.setStartValue(_offset);
    // The offset reaches the push at 30% of the time and then returns linearly. The push is 8% of
    // the width but at most 48 px, against the step's direction: in left to right, a step of +1
    // pushes to -48 on wide pagers.
    _anim.setKeyValueAt(0.3, push);
    _anim.setEndValue(0.0);
    _anim.start();
}

void PreviewPager::resizeEvent(QResizeEvent *) { _place(); }

void PreviewPager::changeEvent(QEvent *event)
{
    // A direction change flips `_nextSide`, so every page must move.
    if (event->type() == QEvent::LayoutDirectionChange)
        _place();
    QWidget::changeEvent(event);
}

void PreviewPager::mousePressEvent(QMouseEvent *event)
{
    // Ignored presses go on to the parent widget.
    if (event->button() != Qt::LeftButton || _count == 0) {
        event->ignore();
        return;
    }
    // A press during a slide is remembered, so its release finishes the slide instead of counting
    // as a tap.
    _caught = isSettling();
    _anim.stop(); // a press catches a moving page
    _pressAt = event->position();
    _offsetAtPress = _offset;
    _dragging = false;
    _samples = {{qint64(event->timestamp()), event->position().x()}};
}

void PreviewPager::mouseMoveEvent(QMouseEvent *event)
{
    if (!_pressAt)
        return;
    const QPointF moved = event->position() - *_pressAt;
    if (!_dragging) {
        // The press becomes a drag only once horizontal movement reaches the system drag distance
        // and exceeds the vertical movement; until then it can still be a tap.
        if (std::abs(moved.x()) < QApplication::startDragDistance() || std::abs(moved.x()) < std::abs(moved.y()))
            return;
        _dragging = true;
        setCursor(Qt::ClosedHandCursor);
    }
    qreal offset = _offsetAtPress + moved.x();
    const bool towardsNext = offset * _nextSide() < 0;
    // Past either end, the pages follow only 35% of the pointer: at the last page, a 100 px drag
    // towards the next page moves them 35 px.
    if ((towardsNext && _current == _count - 1) || (!towardsNext && _current == 0))
        offset *= edgeGive;
    _offset = offset;
    _samples.append({qint64(event->timestamp()), event->position().x()});
    while (_samples.size() > 2 && _samples.last().first - _samples.first().first > speedWindowMs)
        _samples.removeFirst();
    _place();
}

void PreviewPager::mouseReleaseEvent(QMouseEvent *event)
{
    if (!_pressAt || event->button() != Qt::LeftButton)
        return;
    _pressAt.reset();
    if (!_dragging) {
        // A caught page that was not dragged finishes sliding home; only an uncaught press is a
        // tap.
        if (_caught && _offset != 0)
            _settleTo(_current);
        else if (!_caught)
            emit tapped();
        return;
    }
    _dragging = false;
    unsetCursor();
    // At least 1 so the division below cannot be by zero.
    const qreal w = std::max(1, width());
    // Both measured towards the next page. A pointer held still sends no moves, so the release
    // is the last sample: a drag that stopped before it ends without a flick.
    const qreal progress = -_offset * _nextSide() / w;
    _samples.append({qint64(event->timestamp()), event->position().x()});
    // Keeps one sample older than the window, so the measured span covers the window whenever
    // older samples exist.
    while (_samples.size() > 2 && _samples.last().first - _samples[1].first > speedWindowMs)
        _samples.removeFirst();
    qreal speed = 0;
    if (_samples.size() >= 2) {
        const qint64 ms = std::max<qint64>(1, _samples.last().first - _samples.first().first);
        // Pixels per ms towards the next page: x falling 60 px over 100 ms in left to right gives
        // 0.6, which is above `flickSpeed`.
        speed = -(_samples.last().second - _samples.first().second) * _nextSide() / qreal(ms);
    }
    int target = _current;
    // The page turns at more than half a page, or on a fast flick in the same direction as the
    // drag: progress 0.2 at speed 0.6 turns, progress 0.2 at 0.1 does not. At either end, the
    // target stays `_current`.
    if ((progress > 0.5 || (speed > flickSpeed && progress > 0)) && _current + 1 < _count)
        target = _current + 1;
    else if ((progress < -0.5 || (speed < -flickSpeed && progress < 0)) && _current > 0)
        target = _current - 1;
    // When the target is unchanged, this slides the current page back to 0.
    _settleTo(target);
}
