#pragma once

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

// Material's indeterminate circular progress: an accent arc that turns while it grows and
// shrinks. It only animates while it is on screen.
class Spinner : public QWidget
{
    Q_OBJECT
public:
    Spinner(int diameter, qreal stroke, QWidget *parent = nullptr);

    // The arc's colour; the accent until set.
    void setColor(const QColor &color);

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    qreal _stroke;
    QColor _color;
    QTimer _tick;
    QElapsedTimer _clock;
};

// A page holding nothing but a spinner in its middle, as a tab shows while it loads.
QWidget *spinnerPage(const QString &objectName, qreal stroke, QWidget *parent);
