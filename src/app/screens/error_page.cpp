/*
 * Builds the error page as one centred column: an icon, a title, the unmatched location as plain
 * text, and a Home button. The button asks the enclosing router to replace its whole stack with
 * "/".
 */
#include "screens/error_page.h"

#include "routing/app_router.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

// The texts are the router's own, in English like the rest of the toolkit's fallbacks: the
// catalogues have no keys for a page no navigation of the application leads to.
ErrorPage::ErrorPage(const QString &location, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(u"errorPage"_s);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(12);
    column->addStretch(1);

    auto *icon = new QLabel(this);
    icon->setPixmap(MaterialIcons::pixmap(MaterialIcons::Glyph::errorOutline, 56, QColor::fromRgba(AppColors::hint),
                                          devicePixelRatioF()));
    column->addWidget(icon, 0, Qt::AlignHCenter);
    auto *title = new QLabel(u"Page Not Found"_s, this);
    title->setObjectName(u"errorTitle"_s);
    title->setProperty("textRole", u"title"_s);
    column->addWidget(title, 0, Qt::AlignHCenter);
    // Plain text shows the location literally, even when it holds characters a label would
    // otherwise read as markup.
    auto *detail = new QLabel(u"no routes for location: %1"_s.arg(location), this);
    detail->setObjectName(u"errorDetail"_s);
    detail->setProperty("textRole", u"bodySmall"_s);
    detail->setTextFormat(Qt::PlainText);
    detail->setWordWrap(true);
    detail->setAlignment(Qt::AlignCenter);
    column->addWidget(detail);
    column->addSpacing(8);

    auto *home = new QPushButton(u"Home"_s, this);
    home->setObjectName(u"errorHomeButton"_s);
    home->setProperty("variant", u"filled"_s);
    home->setCursor(Qt::PointingHandCursor);
    home->setMinimumWidth(160);
    column->addWidget(home, 0, Qt::AlignHCenter);
    // A stretch of 1 above and 2 below places the group above the middle of the page.
    column->addStretch(2);

    // Outside a router the button does nothing.
    connect(home, &QPushButton::clicked, this, [this] {
        if (AppRouter *router = AppRouter::of(this))
            router->go(u"/"_s);
    });
}
