/*
 * Turns presses and drags over one scroll view into range selections of item keys, and passes a
 * press without a drag on to its item as a replayed tap. An application-wide event filter sends
 * mouse events from the viewport's tree to _mouseEvent, which moves a gesture from none to pending
 * to dragging. dragStart fixes an anchor and a copy of the selection, and each update rebuilds the
 * anchor-to-pointer range from that copy, also after edge auto-scroll or scroll bar moves. Hooks
 * supply item lookup, redraw, sync and taps, and every change of the set goes through
 * _setSelected.
 */
#include "drag_select/drag_select.h"

#include "components/labels.h"
#include "platform/vibrator.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineF>
#include <QMouseEvent>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollBar>
#include <QScroller>
#include <QTimer>

#include <algorithm>
#include <chrono>

using namespace Qt::StringLiterals;

namespace {

constexpr auto clearGlyph = static_cast<MaterialIcons::Glyph>(0xe14c);

// The slot above the view: nothing, or the count of the tab's keys and "清空". The two states
// cross-fade; the outgoing bar keeps its last count while it fades.
class DragClearBar : public QWidget
{
public:
    DragClearBar(DragSelect &owner, QWidget *parent)
        : QWidget(parent)
        , _owner(owner)
    {
        setObjectName(u"dragClearBar"_s);
        setFixedHeight(DragSelect::clearBarHeight);
        auto *slot = new QHBoxLayout(this);
        slot->setContentsMargins(12, 4, 12, 4);
        _filled = new QFrame(this);
        _filled->setObjectName(u"dragClearFilled"_s);
        _filled->setStyleSheet(u"QFrame#dragClearFilled { background: %1; border-radius: 10px; }"_s.arg(
            QColor::fromRgba(AppColors::inset).name()));
        auto *row = new QHBoxLayout(_filled);
        row->setContentsMargins(12, 0, 4, 0);
        _count = textLabel(u"bodySmall"_s, _filled, u"dragClearCount"_s);
        row->addWidget(_count, 1);
        _clear = new QPushButton(u"清空"_s, _filled);
        _clear->setObjectName(u"dragClearButton"_s);
        _clear->setCursor(Qt::PointingHandCursor);
        _clear->setIcon(MaterialIcons::icon(clearGlyph, 18, QColor::fromRgba(AppColors::accent)));
        _clear->setIconSize(QSize(18, 18));
        row->addWidget(_clear);
        slot->addWidget(_filled);
        connect(_clear, &QPushButton::clicked, &owner, &DragSelect::clearAllInTab);

        _fade = new QGraphicsOpacityEffect(_filled);
        _filled->setGraphicsEffect(_fade);
        _animation = new QPropertyAnimation(_fade, "opacity", this);
        _animation->setDuration(DragSelect::clearFadeMs);
        // The check runs again when the fade ends, so a bar that filled again in the meantime is
        // not hidden.
        connect(_animation, &QPropertyAnimation::finished, this, [this] {
            if (_owner.dragSelected().isEmpty())
                _filled->hide();
        });
        connect(&owner, &DragSelect::changed, this, [this] { _update(true); });
        _update(false);
    }

private:
    void _update(bool animate)
    {
        const qsizetype n = _owner.dragSelected().size();
        const bool filled = n > 0;
        // The count follows every change, so going from 2 to 3 items updates the text without a
        // fade.
        if (filled)
            _count->setText(u"已选 %1 项"_s.arg(n));
        const QString state = filled ? u"filled"_s : u"empty"_s;
        // The property starts invalid, so the first call always sets a state; later calls with the
        // same state stop here.
        if (property("state").toString() == state)
            return;
        setProperty("state", state);
        // A bar on its way out takes no clicks.
        _filled->setAttribute(Qt::WA_TransparentForMouseEvents, !filled);
        _animation->stop();
        // Shown before fading in; it is hidden only when a fade-out ends, in the finished handler.
        if (filled)
            _filled->show();
        if (!animate) {
            _fade->setOpacity(filled ? 1.0 : 0.0);
            _filled->setVisible(filled);
            return;
        }
        _animation->setStartValue(_fade->opacity());
        _animation->setEndValue(filled ? 1.0 : 0.0);
        _animation->start();
    }

    DragSelect &_owner;
    QFrame *_filled = nullptr;
    QLabel *_count = nullptr;
    QPushButton *_clear = nullptr;
    QGraphicsOpacityEffect *_fade = nullptr;
    QPropertyAnimation *_animation = nullptr;
};

// Exact for the viewport's own part of the tree; anywhere else through the screen.
QPointF toViewport(QWidget *viewport, QWidget *receiver, const QMouseEvent *mouse)
{
    if (receiver == viewport)
        return mouse->position();
    if (viewport->isAncestorOf(receiver))
        return receiver->mapTo(viewport, mouse->position());
    return viewport->mapFromGlobal(mouse->globalPosition());
}

bool isMouse(QEvent::Type type)
{
    return type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick || type == QEvent::MouseMove
        || type == QEvent::MouseButtonRelease;
}

} // namespace

DragSelect::DragSelect(Vibrator &vibrator, Hooks hooks, QObject *parent)
    : QObject(parent)
    , _vibrator(vibrator)
    , _hooks(std::move(hooks))
{
    _autoTimer = new QTimer(this);
    _autoTimer->setInterval(autoTickMs);
    _autoTimer->setTimerType(Qt::PreciseTimer);
    connect(_autoTimer, &QTimer::timeout, this, &DragSelect::_autoTick);
    _longPressTimer = new QTimer(this);
    _longPressTimer->setSingleShot(true);
    _longPressTimer->setInterval(longPressMs);
    connect(_longPressTimer, &QTimer::timeout, this, &DragSelect::_longPress);
}

DragSelect::~DragSelect()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

QAbstractScrollArea *DragSelect::dragDetector(QAbstractScrollArea *view)
{
    if (_view)
        disconnect(_view->verticalScrollBar(), nullptr, this, nullptr);
    _view = view;
    _viewport = view->viewport();
    // A hidden viewport's height is not used: it is 0 until a Resize arrives, and without a height
    // hook 0 keeps edge auto-scroll off.
    _recordedHeight = _viewport->testAttribute(Qt::WA_WState_Visible) ? _viewport->height() : 0;
    // Children of the viewport (cells, marks) receive their own presses, so the watch is
    // application-wide and limited to the viewport's part of the tree.
    qApp->installEventFilter(this);
    // The wheel or the scroll bar moves the content under a resting pointer during a drag.
    connect(view->verticalScrollBar(), &QScrollBar::valueChanged, this, &DragSelect::_reapplyUnderPointer);
    return view;
}

qreal DragSelect::viewportHeight() const { return _hooks.viewportHeight ? _hooks.viewportHeight() : _recordedHeight; }

bool DragSelect::isAutoScrolling() const { return _autoTimer->isActive(); }

bool DragSelect::_scrolling() const
{
    if (!_view)
        return false;
    if (_hooks.isScrolling)
        return _hooks.isScrolling();
    // Without a hook, only a QScroller on the viewport can report scrolling, in its Scrolling or
    // Dragging state.
    if (!_viewport || !QScroller::hasScroller(_viewport))
        return false;
    const QScroller::State state = QScroller::scroller(_viewport)->state();
    return state == QScroller::Scrolling || state == QScroller::Dragging;
}

void DragSelect::dragStart(QPointF point)
{
    // Cleared before the early returns, so a refused start leaves no anchor, and later updates and
    // reapplies do nothing.
    _anchor.reset();
    _lastIndex.reset();
    // A fling is never turned into a selection.
    if (_scrolling())
        return;
    const std::optional<int> i = _hooks.dragIndexAt(point);
    if (!i)
        return;
    _anchor = *i;
    // The snapshot stays until the next dragStart.
    _base = _selected;
    const QString key = _hooks.dragIdAt(*i);
    // The first item decides the mode for the whole drag: starting on a selected key removes, and
    // starting on an unselected or keyless item adds.
    _selecting = key.isEmpty() || !_selected.contains(key);
    _lastLocal = point;
    // Applied at once, so the item under the press changes even before the pointer moves.
    _applyTo(*i);
}

void DragSelect::dragUpdate(QPointF point)
{
    _lastLocal = point;
    if (const std::optional<int> i = _hooks.dragIndexAt(point))
        _applyTo(*i);
    // Edge scrolling runs even when no item is under the pointer, as over a gap or past the last
    // item.
    _edgeAutoScroll(point);
}

void DragSelect::dragEnd()
{
    _stopAuto();
    _anchor.reset();
    _lastIndex.reset();
    // dragSync runs once per finished drag, tap toggle or clear, not on each step.
    if (_hooks.dragSync)
        _hooks.dragSync();
}

void DragSelect::_applyTo(int index)
{
    // Moves inside one item stop here; dragStart resets _lastIndex, so its first apply always
    // runs.
    if (!_anchor || _lastIndex == index)
        return;
    _lastIndex = index;
    // Every step starts again from the selection before the drag, so items the range leaves get
    // their old state back.
    DragKeySet next = _base;
    // Anchor 5 and pointer 2 cover 2 to 5; moving on to 7 covers 5 to 7, and 2 to 4 return to
    // their state in _base.
    const int from = std::min(*_anchor, index);
    const int to = std::max(*_anchor, index);
    for (int j = from; j <= to; ++j) {
        const QString key = _hooks.dragIdAt(j);
        if (key.isEmpty())
            continue;
        if (_selecting)
            next.insert(key);
        else
            next.remove(key);
    }
    // The buzz marks a change of the key set, whatever the order.
    if (!next.sameKeys(_selected))
        _buzz();
    _setSelected(std::move(next));
}

void DragSelect::_edgeAutoScroll(QPointF point)
{
    const qreal h = viewportHeight();
    if (h <= 0) {
        _stopAuto();
        return;
    }
    // The lower zone is tested first, so it wins in a view lower than both zones together.
    if (point.y() > h - edgeZone)
        _autoStep = autoStepPx;
    else if (point.y() < edgeZone)
        _autoStep = -autoStepPx;
    else {
        _stopAuto();
        return;
    }
    // The timer keeps running while the pointer stays in a zone; each move only resets the step,
    // so the direction can flip without a restart.
    if (!_autoTimer->isActive())
        _autoTimer->start();
}

void DragSelect::_autoTick()
{
    if (!_view)
        return;
    QScrollBar *bar = _view->verticalScrollBar();
    const int current = bar->value();
    const int target = std::clamp(current + int(_autoStep), bar->minimum(), bar->maximum());
    // At the end the timer runs on; the selection stops growing because nothing moves.
    if (target == current)
        return;
    bar->setValue(target);
    // setValue already reapplies through valueChanged; this call then finds the same index and
    // stops at _applyTo's guard.
    _reapplyUnderPointer();
}

void DragSelect::_reapplyUnderPointer()
{
    // _anchor is set only during a drag, so scroll bar moves outside one change nothing.
    if (!_anchor || !_lastLocal)
        return;
    if (const std::optional<int> i = _hooks.dragIndexAt(*_lastLocal))
        _applyTo(*i);
}

void DragSelect::_stopAuto()
{
    _autoStep = 0;
    _autoTimer->stop();
}

void DragSelect::tapToggle(const QString &key)
{
    if (key.isEmpty())
        return;
    DragKeySet next = _selected;
    // A key that was there is removed; a new one is added at the end of the order.
    if (!next.remove(key))
        next.insert(key);
    _setSelected(std::move(next));
    _buzz();
    if (_hooks.dragSync)
        _hooks.dragSync();
}

void DragSelect::clearAllInTab()
{
    if (_selected.isEmpty())
        return;
    _setSelected({});
    _buzz();
    if (_hooks.dragSync)
        _hooks.dragSync();
}

// Set from outside: this only redraws and emits changed, with no buzz or sync.
void DragSelect::setDragSelected(const DragKeySet &keys) { _setSelected(keys); }

void DragSelect::dragDeselect(const QString &key)
{
    if (!_selected.contains(key))
        return;
    DragKeySet next = _selected;
    next.remove(key);
    _setSelected(std::move(next));
}

void DragSelect::_setSelected(DragKeySet next)
{
    // Order counts here, unlike in sameKeys. redraw runs on every call; changed is emitted only
    // when the key list differs.
    const bool different = next != _selected;
    _selected = std::move(next);
    if (_hooks.redraw)
        _hooks.redraw();
    if (different)
        emit changed();
}

void DragSelect::_buzz() { _vibrator.vibrate(std::chrono::milliseconds(buzzMs), buzzAmplitude); }

QWidget *DragSelect::dragClearBar(QWidget *parent) { return new DragClearBar(*this, parent); }

void DragSelect::disposeDragSelect()
{
    // Stops the timers, forgets the gesture and the anchor, and unhooks from the application and
    // the scroll bar; the selected keys stay.
    _stopAuto();
    _cancelGesture();
    _anchor.reset();
    _lastIndex.reset();
    if (qApp)
        qApp->removeEventFilter(this);
    if (_view)
        disconnect(_view->verticalScrollBar(), nullptr, this, nullptr);
    _view = nullptr;
    _viewport = nullptr;
}

void DragSelect::_cancelGesture()
{
    _longPressTimer->stop();
    _gesture = Gesture::none;
    _pressTarget = nullptr;
}

bool DragSelect::eventFilter(QObject *watched, QEvent *event)
{
    const QEvent::Type type = event->type();
    if (type == QEvent::Resize) {
        // The filter sees every object's resizes; only the viewport's is recorded, and the event
        // always goes on.
        if (watched == _viewport)
            _recordedHeight = static_cast<QResizeEvent *>(event)->size().height();
        return false;
    }
    // Other events, non-widgets, and everything before a view is attached pass untouched.
    if (!isMouse(type) || !watched->isWidgetType() || !_viewport)
        return false;
    return _mouseEvent(static_cast<QWidget *>(watched), event);
}

bool DragSelect::_mouseEvent(QWidget *receiver, QEvent *event)
{
    const QEvent::Type type = event->type();
    auto *mouse = static_cast<QMouseEvent *>(event);
    if (_replaying) {
        // The replayed press climbed to the viewport: no child took it.
        if (type == QEvent::MouseButtonPress && receiver == _viewport)
            _replayUnclaimed = true;
        return false;
    }

    // Every mouse event of the application comes here: the tree walk waits until one needs it.
    const auto inside = [&] { return receiver == _viewport || _viewport->isAncestorOf(receiver); };
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonDblClick) {
        // A second press during a gesture is eaten when it falls inside the viewport's tree.
        if (_gesture != Gesture::none)
            return inside(); // another button during a gesture
        if (mouse->button() != Qt::LeftButton || !inside() || !_viewport->isEnabled())
            return false;
        _gesture = Gesture::pending;
        // The receiver and its local position are kept to replay the press on a tap; _pressPoint
        // is the viewport position that dragStart uses.
        _pressTarget = receiver;
        _pressLocal = mouse->position();
        _pressGlobal = mouse->globalPosition();
        _lastGlobal = _pressGlobal;
        _pressPoint = toViewport(_viewport, receiver, mouse);
        _pressModifiers = mouse->modifiers();
        _path = 0;
        _longPressTimer->start();
        // The press is held back from its receiver: a drag never delivers it, and a tap gets it
        // through _replayTap.
        return true;
    }
    if (_gesture == Gesture::none)
        return false;

    const QPointF point = toViewport(_viewport, receiver, mouse);
    // dragStart and dragUpdate call hooks that may delete this object.
    QPointer<DragSelect> alive(this);
    if (type == QEvent::MouseMove) {
        if (!(mouse->buttons() & Qt::LeftButton)) {
            // The release went somewhere unseen.
            const bool dragging = _gesture == Gesture::dragging;
            _cancelGesture();
            if (dragging)
                dragEnd();
            return false;
        }
        // The path sums the pointer's whole way, not its distance from the press, so a wiggle that
        // returns to the start still leaves tap range.
        _path += QLineF(_lastGlobal, mouse->globalPosition()).length();
        _lastGlobal = mouse->globalPosition();
        if (_gesture == Gesture::pending) {
            if (_path <= tapSlop)
                return true;
            _longPressTimer->stop();
            _gesture = Gesture::dragging;
            // The drag starts at the press point, so the anchor is the item first touched, not the
            // one under the pointer now.
            dragStart(_pressPoint);
            if (!alive)
                return true;
        }
        dragUpdate(point);
        return true;
    }

    // Release.
    if (mouse->button() != Qt::LeftButton)
        return inside();
    const Gesture gesture = _gesture;
    const QPointF releaseGlobal = mouse->globalPosition();
    _longPressTimer->stop();
    // Cleared before dragEnd or the replay, so any events they cause meet no gesture.
    _gesture = Gesture::none;
    if (gesture == Gesture::dragging) {
        _pressTarget = nullptr;
        dragEnd();
        return true;
    }
    // A release while the view scrolls is not replayed as a tap and is eaten.
    if (_scrolling()) {
        _pressTarget = nullptr;
        return true;
    }
    _replayTap(point, releaseGlobal);
    return true;
}

void DragSelect::_replayTap(QPointF releasePoint, QPointF releaseGlobal)
{
    // Held in a QPointer because the press handler may delete the target.
    const QPointer<QWidget> target = _pressTarget;
    _pressTarget = nullptr;
    QPointer<DragSelect> alive(this);
    _replayUnclaimed = false;
    if (target) {
        _replaying = true;
        // The press goes back in the target's own coordinates as recorded; the release is mapped
        // from the viewport point.
        QMouseEvent press(QEvent::MouseButtonPress, _pressLocal, _pressGlobal, Qt::LeftButton, Qt::LeftButton,
                          _pressModifiers);
        QApplication::sendEvent(target, &press);
        if (target && _viewport) {
            QMouseEvent release(QEvent::MouseButtonRelease, target->mapFrom(_viewport, releasePoint), releaseGlobal,
                                Qt::LeftButton, Qt::NoButton, _pressModifiers);
            QApplication::sendEvent(target, &release);
        }
        // If this object was destroyed during the replay, nothing more may be touched.
        if (!alive)
            return;
        _replaying = false;
    } else {
        // A target deleted since the press counts as unclaimed.
        _replayUnclaimed = true;
    }
    // onTapAt runs only when no child took the replayed press.
    if (!_replayUnclaimed || !_hooks.onTapAt || !_viewport)
        return;
    if (const std::optional<int> i = _hooks.dragIndexAt(releasePoint))
        _hooks.onTapAt(*i);
}

void DragSelect::_longPress()
{
    // A long press while the gesture is still pending starts the drag in place, without any move.
    if (_gesture != Gesture::pending)
        return;
    _gesture = Gesture::dragging;
    dragStart(_pressPoint);
}
