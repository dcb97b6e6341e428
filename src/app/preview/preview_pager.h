#pragma once

#include <QList>
#include <QMap>
#include <QPointF>
#include <QVariantAnimation>
#include <QWidget>

#include <functional>
#include <optional>

class PreviewItem;

// The preview's horizontal pager: one page per asset, of which only the current one and its two
// neighbours exist as widgets. A mouse (or touch) drag turns pages, with a little give and a
// bounce back at either end; pages run right to left in a right-to-left layout.
class PreviewPager : public QWidget
{
    Q_OBJECT
public:
    // Makes the page of position `index`; `isCurrent` tells whether it is the one on screen.
    using Builder = std::function<PreviewItem *(int index, bool isCurrent, QWidget *parent)>;

    PreviewPager(int count, int initialIndex, Builder build, QWidget *parent = nullptr);

    int count() const { return _count; }
    int currentIndex() const { return _current; }
    // The page at `index` when it exists.
    PreviewItem *item(int index) const { return _items.value(index); }
    QList<int> builtIndexes() const { return _items.keys(); }
    bool isSettling() const { return _anim.state() == QAbstractAnimation::Running; }

    // Shows page `index` at once.
    void jumpToPage(int index);
    // Slides one page on (`step` +1) or back (-1); at either end the page only bounces.
    void step(int step);

signals:
    void currentChanged(int index);
    // A click that did not become a drag.
    void tapped();

protected:
    void resizeEvent(QResizeEvent *event) override;
    void changeEvent(QEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void mouseMoveEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;

private:
    // Where the next page lies: +1 to the right (left to right), -1 to the left (right to left).
    qreal _nextSide() const;
    void _setCurrent(int index);
    void _syncPages();
    void _place();
    void _settleTo(int index);
    void _bounce(int towards);

    int _count;
    int _current;
    Builder _build;
    QMap<int, PreviewItem *> _items;
    // How far the pages are moved from where the current page fills the pager, in pixels.
    qreal _offset = 0;
    QVariantAnimation _anim;

    std::optional<QPointF> _pressAt;
    qreal _offsetAtPress = 0;
    bool _dragging = false;
    bool _caught = false;
    // Recent pointer positions with their event times, for the speed at release.
    QList<std::pair<qint64, qreal>> _samples;
};
