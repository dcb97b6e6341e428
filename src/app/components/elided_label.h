#pragma once

#include <QLabel>

// A one-line label that cuts its text with an ellipsis when its line gives it less than the
// text needs, instead of widening the line. text() keeps the whole text. The text runs in its
// own direction (an English name in the Arabic layout keeps its ellipsis at its end) and sits
// at the layout's leading edge.
class ElidedLabel : public QLabel
{
public:
    explicit ElidedLabel(QWidget *parent);

    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};
