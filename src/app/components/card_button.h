#pragma once

#include <QAbstractButton>

// A tappable card: a button that draws itself through the style sheet (white, 12 px radius,
// thin border) and holds any layout of child widgets.
class CardButton : public QAbstractButton
{
    Q_OBJECT
public:
    explicit CardButton(QWidget *parent = nullptr);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    bool hitButton(const QPoint &pos) const override;
};
