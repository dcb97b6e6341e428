#pragma once
// Tap, long-press and drag selection over a scrolling view; used by the recent tab and the apps tab.

#include "drag_select/drag_key_set.h"

#include <QAbstractScrollArea>
#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QString>

#include <functional>
#include <optional>

class QTimer;
class QWidget;
class Vibrator;

// The selection behaviour a picker tab mixes in: its own ordered set of selected keys, changed by
// tapping, by pressing and dragging across a range of items (with edge auto-scroll), and by the
// clear bar. After every finished change it starts the host's dragSync, which brings the selection
// store in line. The mouse drives it like touch: tap within 18 px, long press 500 ms, pan once the
// pointer's summed path exceeds 18 px (touches arrive as the mouse events Qt makes of them). Wheel
// scrolling keeps working during a drag.
class DragSelect : public QObject
{
    Q_OBJECT
public:
    static constexpr qreal tapSlop = 18; // logical px: a tap may move this far; a pan starts beyond
    static constexpr int longPressMs = 500;
    static constexpr qreal edgeZone = 90; // logical px from the top or bottom edge that auto-scroll
    static constexpr qreal autoStepPx = 10; // logical px per tick
    static constexpr int autoTickMs = 16;
    static constexpr int clearBarHeight = 40;
    static constexpr int clearFadeMs = 180;
    static constexpr int buzzMs = 35;
    static constexpr int buzzAmplitude = 255;

    // What the host tab provides. Points are in the scroll area's viewport coordinates.
    struct Hooks
    {
        // The position of the item under a point, or none.
        std::function<std::optional<int>(QPointF)> dragIndexAt;
        // The key of the item at a position; empty stands for no item.
        std::function<QString(int)> dragIdAt;
        // Starts bringing the selection store in line with dragSelected(); never awaited here.
        std::function<void()> dragSync;
        // A plain tap on an item that no child widget took (optional; default does nothing).
        std::function<void(int)> onTapAt;
        // Repaint the host after dragSelected() changed (optional; changed() is emitted as well).
        std::function<void()> redraw;
        // Height of the view's box (optional; default: the viewport's height recorded at each resize).
        std::function<qreal()> viewportHeight;
        // The view is moving by itself, e.g. a fling (optional; default: the viewport's QScroller is active).
        std::function<bool()> isScrolling;
    };

    DragSelect(Vibrator &vibrator, Hooks hooks, QObject *parent = nullptr);
    ~DragSelect() override;

    // Watches `view`'s viewport for the gestures and scrolls it; returns `view`. A press on a child
    // widget (a cell's mark, a button) is held back and replayed to it when it stays a tap.
    // Views with rows need per-pixel scrolling (QAbstractItemView::ScrollPerPixel).
    QAbstractScrollArea *dragDetector(QAbstractScrollArea *view);
    // The drag steps, with points in viewport coordinates.
    void dragStart(QPointF point);
    void dragUpdate(QPointF point);
    void dragEnd();
    // Flips one key, vibrates and syncs; an empty key does nothing.
    void tapToggle(const QString &key);
    // Empties the tab's selection, vibrates and syncs; nothing when already empty.
    void clearAllInTab();
    // The 40 px slot above the view: empty, or "已选 n 项" and "清空" (cross-fade of 180 ms). Owned by `parent`.
    QWidget *dragClearBar(QWidget *parent);
    // Stops the auto-scroll and the gesture; the host calls it before its view goes.
    void disposeDragSelect();

    // The tab's selection, in the order the keys were added.
    const DragKeySet &dragSelected() const { return _selected; }
    // Replaces the selection without vibration or sync (the host's own corrections).
    void setDragSelected(const DragKeySet &keys);
    // Drops one key without vibration or sync (e.g. an item that could not be added).
    void dragDeselect(const QString &key);

    // Read access for tests and hosts.
    std::optional<int> dragAnchor() const { return _anchor; }
    bool dragSelecting() const { return _selecting; }
    qreal autoStep() const { return _autoStep; }
    bool isAutoScrolling() const;
    // The height used for the edge zones.
    qreal viewportHeight() const;
    QAbstractScrollArea *scrollArea() const { return _view; }

signals:
    // dragSelected() changed.
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _applyTo(int index);
    void _edgeAutoScroll(QPointF point);
    void _stopAuto();
    void _autoTick();
    void _buzz();
    void _setSelected(DragKeySet next);
    bool _scrolling() const;
    void _reapplyUnderPointer();
    bool _mouseEvent(QWidget *receiver, QEvent *event);
    void _longPress();
    void _replayTap(QPointF releasePoint, QPointF releaseGlobal);
    void _cancelGesture();

    Vibrator &_vibrator;
    Hooks _hooks;
    QPointer<QAbstractScrollArea> _view;
    QPointer<QWidget> _viewport;
    qreal _recordedHeight = 0;

    DragKeySet _selected;
    DragKeySet _base;
    bool _selecting = true;
    std::optional<int> _anchor;
    std::optional<int> _lastIndex;
    std::optional<QPointF> _lastLocal;
    qreal _autoStep = 0;
    QTimer *_autoTimer = nullptr;

    // The pointer gesture being recognised: pending until it is a tap or a drag.
    enum class Gesture { none, pending, dragging };
    Gesture _gesture = Gesture::none;
    QPointer<QWidget> _pressTarget;
    QPointF _pressLocal; // in the target's coordinates, for the replay
    QPointF _pressGlobal;
    QPointF _pressPoint; // in viewport coordinates
    QPointF _lastGlobal;
    qreal _path = 0;
    Qt::KeyboardModifiers _pressModifiers;
    QTimer *_longPressTimer = nullptr;
    bool _replaying = false;
    bool _replayUnclaimed = false;
};
