/*
 * A 56 px top bar holding a leading row, a title and a trailing row of actions. Centred titles sit
 * between equal stretches, and adding a back button also puts a blank at the trailing edge to keep
 * that balance. The back button pops the nearest router. Its arrow icon is redrawn whenever the
 * layout direction changes, and showBackIfPoppable hides it when nothing can be popped.
 */
#include "components/app_bar.h"

#include "routing/app_router.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

using namespace Qt::StringLiterals;

AppBar::AppBar(QWidget *parent, TitleAlignment alignment)
    : QWidget(parent)
    , _alignment(alignment)
{
    setObjectName(u"appBar"_s);
    // Lets a style sheet background paint on this plain QWidget.
    setAttribute(Qt::WA_StyledBackground);
    setFixedHeight(56);

    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(8, 0, 8, 0);
    row->setSpacing(4);
    _leading = new QHBoxLayout;
    _leading->setSpacing(8);
    _trailing = new QHBoxLayout;
    _trailing->setSpacing(4);
    _title = new QLabel(this);
    _title->setObjectName(u"appBarTitle"_s);
    _title->setProperty("textRole", u"appBarTitle"_s);
    // Plain text shows titles holding markup characters literally.
    _title->setTextFormat(Qt::PlainText);

    row->addLayout(_leading);
    if (alignment == TitleAlignment::Centre) {
        // Equal stretch on both sides keeps the title centred whatever sits at the edges.
        row->addStretch(1);
        row->addWidget(_title);
        row->addStretch(1);
    } else {
        row->addWidget(_title);
        row->addStretch(1);
    }
    row->addLayout(_trailing);
}

void AppBar::setTitle(const QString &title) { _title->setText(title); }

QPushButton *AppBar::addBackButton()
{
    _back = new QPushButton(this);
    _back->setObjectName(u"backButton"_s);
    _back->setProperty("variant", u"icon"_s);
    _back->setIconSize(QSize(24, 24));
    _back->setCursor(Qt::PointingHandCursor);
    // Index 0 puts the back button before any leading widgets added earlier. Each call makes a new
    // button, and _back keeps only the latest.
    _leading->insertWidget(0, _back);
    connect(_back, &QPushButton::clicked, this, [this] {
        if (AppRouter *router = AppRouter::of(this); router && router->canPop())
            router->pop();
    });
    // The icon must be set now: changeEvent only redraws it on a later direction change.
    _refreshIcons();
    if (_alignment == TitleAlignment::Centre) {
        // A matching blank keeps the title centred between the back button and the edge.
        auto *spacer = new QWidget(this);
        // This 40 x 40 blank balances the back button so the title stays centred.
        spacer->setFixedSize(40, 40);
        _trailing->addWidget(spacer);
    }
    return _back;
}

void AppBar::addAction(QWidget *action) { _trailing->addWidget(action); }

void AppBar::addLeading(QWidget *widget) { _leading->addWidget(widget); }

void AppBar::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LayoutDirectionChange)
        _refreshIcons();
    QWidget::changeEvent(event);
}

void AppBar::_refreshIcons()
{
    // The icon follows the current layout direction, so it is mirrored for right-to-left text.
    if (_back)
        _back->setIcon(MaterialIcons::icon(MaterialIcons::Glyph::arrowBack, 24, QColor::fromRgba(AppColors::text),
                                           layoutDirection()));
}

void AppBar::showBackIfPoppable(const QWidget *page)
{
    if (!_back)
        return;
    const AppRouter *router = AppRouter::of(page);
    // The button is hidden only when a router exists and cannot pop; with no router it stays
    // visible.
    _back->setVisible(!router || router->canPop());
}

// The new button is returned through `button`, which must point to writable storage. It stretches
// to fill the row up to contentWidth.
QFrame *bottomButtonBar(QWidget *parent, const QString &buttonName, QPushButton **button)
{
    auto *bar = new QFrame(parent);
    bar->setObjectName(QStringLiteral("bottomBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(AppMetrics::pageMargin, 12, AppMetrics::pageMargin, 12);
    auto *b = new QPushButton(bar);
    b->setObjectName(buttonName);
    b->setProperty("variant", QStringLiteral("outlined"));
    b->setCursor(Qt::PointingHandCursor);
    b->setMaximumWidth(AppMetrics::contentWidth);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    row->addWidget(b);
    *button = b;
    return bar;
}
