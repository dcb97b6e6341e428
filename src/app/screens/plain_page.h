#pragma once

#include <QWidget>

class AppBar;
class QLabel;

// The pages whose screens belong to the phone layout ("/picker", "/guide"): nothing on the
// desktop leads to them, so for now they show their title and a way back.
class PlainPage : public QWidget
{
    Q_OBJECT
public:
    explicit PlainPage(QWidget *parent = nullptr);

protected:
    void changeEvent(QEvent *event) override;
    virtual QString title() const = 0;
    void retranslate();

private:
    AppBar *_bar;
};

class PickerPage : public PlainPage
{
    Q_OBJECT
public:
    PickerPage(int tab, QWidget *parent = nullptr);
    int tab() const { return _tab; }

protected:
    QString title() const override;

private:
    int _tab;
};

class GuidePage : public PlainPage
{
    Q_OBJECT
public:
    explicit GuidePage(QWidget *parent = nullptr);

protected:
    QString title() const override;
};
