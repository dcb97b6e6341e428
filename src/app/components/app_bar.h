#pragma once

#include <QWidget>

class QFrame;
class QHBoxLayout;
class QLabel;
class QPushButton;

// The bar at the top of a page: 56 high, page background, no shadow. Pushed pages get a back
// button that pops them; the title is centred unless the page asks for it at the leading edge.
class AppBar : public QWidget
{
    Q_OBJECT
public:
    enum class TitleAlignment { Centre, Leading };

    explicit AppBar(QWidget *parent = nullptr, TitleAlignment alignment = TitleAlignment::Centre);

    void setTitle(const QString &title);
    QLabel *titleLabel() const { return _title; }
    // A back button at the leading edge; it pops the router that holds the page.
    QPushButton *addBackButton();
    // Shows the back button only while the router below page has a page to return to (a page
    // reached by "go" has none). For the page's showEvent.
    void showBackIfPoppable(const QWidget *page);
    // Widgets at the trailing edge, in order.
    void addAction(QWidget *action);
    // Widgets before the title (a logo).
    void addLeading(QWidget *widget);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _refreshIcons();

    QHBoxLayout *_leading;
    QHBoxLayout *_trailing;
    QLabel *_title;
    QPushButton *_back = nullptr;
    TitleAlignment _alignment;
};

// The bar at the bottom of a page with one full-width outlined button (Stop), which it returns
// through button.
QFrame *bottomButtonBar(QWidget *parent, const QString &buttonName, QPushButton **button);
