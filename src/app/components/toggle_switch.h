#pragma once

#include <QAbstractButton>

// An on/off switch in the Material look: a rounded track and a round thumb that moves to the
// end of the reading direction when on.
class ToggleSwitch : public QAbstractButton
{
    Q_OBJECT
public:
    explicit ToggleSwitch(QWidget *parent = nullptr);

    QSize sizeHint() const override { return {48, 28}; }

protected:
    void paintEvent(QPaintEvent *event) override;
};
