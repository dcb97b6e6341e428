/*
 * PlainPage gives each subclass an app bar with a back button over empty space, and sets the bar's
 * title from the subclass's title() when built and again on every language change. PickerPage and
 * GuidePage only set an object name, keep the requested tab, and call retranslate() once their own
 * title() override is in effect.
 */
#include "screens/plain_page.h"

#include "components/app_bar.h"
#include "l10n/app_localizations.h"
#include "routing/app_router.h"

#include <QEvent>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

PlainPage::PlainPage(QWidget *parent)
    : QWidget(parent)
{
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    _bar = new AppBar(this);
    _bar->addBackButton();
    column->addWidget(_bar);
    column->addStretch(1);
}

void PlainPage::retranslate()
{
    _bar->setTitle(title());
    // Reached by "go" there is nothing below to return to.
    if (QWidget *back = _bar->findChild<QWidget *>(u"backButton"_s)) {
        const AppRouter *router = AppRouter::of(this);
        // Without a router the back button stays visible; with one, it shows only while the router
        // has a page to pop back to.
        back->setVisible(!router || router->canPop());
    }
}

void PlainPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        retranslate();
    QWidget::changeEvent(event);
}

PickerPage::PickerPage(int tab, QWidget *parent)
    : PlainPage(parent)
    , _tab(tab)
{
    setObjectName(u"pickerPage"_s);
    // This call is made here and not in PlainPage's constructor, because the title() override does
    // not dispatch until the derived part has been constructed.
    retranslate();
}

QString PickerPage::title() const { return AppLocalizations::of(this).pickerTitle(); }

GuidePage::GuidePage(QWidget *parent)
    : PlainPage(parent)
{
    setObjectName(u"guidePage"_s);
    retranslate();
}

QString GuidePage::title() const { return AppLocalizations::of(this).permGateTitle(); }
