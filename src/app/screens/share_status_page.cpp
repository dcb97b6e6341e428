/*
 * Builds the plain "/share" page and keeps it in step with the container's share. The constructor
 * lays out a drop zone that holds an app bar and a centred column, then connects Stop and the
 * share's changed signal. Every share change or language switch runs _refresh, which rewrites all
 * texts and visibilities from the share's current state, so the page holds no copy of that state.
 * Files dropped anywhere on the zone go to addFilesFromPaths together with the container.
 */
#include "screens/share_status_page.h"

#include "app_container.h"
#include "components/add_files_from_paths.h"
#include "components/app_bar.h"
#include "components/file_drop_zone.h"
#include "l10n/app_localizations.h"
#include "lan/download_page.h"
#include "routing/app_router.h"
#include "selection/selected_files_provider.h"
#include "share/share_controller.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

ShareStatusPage::ShareStatusPage(AppContainer &container, QWidget *parent)
    : QWidget(parent)
    , _container(container)
{
    setObjectName(u"sharePage"_s);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // The zone wraps the whole page, so a drop anywhere on it reaches addFilesFromPaths.
    _zone = new FileDropZone(
        [this](const QStringList &paths) { addFilesFromPaths(this, paths, false, _container); }, this);
    outer->addWidget(_zone);

    auto *content = new QWidget(_zone);
    auto *page = new QVBoxLayout(content);
    page->setContentsMargins(0, 0, 0, 0);
    page->setSpacing(0);
    _bar = new AppBar(content);
    _bar->addBackButton();
    page->addWidget(_bar);

    auto *body = new QWidget(content);
    // 560 plus 48 for the column's 24-pixel left and right margins set below, so the content
    // itself is at most 560 wide.
    body->setMaximumWidth(560 + 48);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(24, 16, 24, 24);
    column->setSpacing(10);
    _progress = new QProgressBar(body);
    _progress->setObjectName(u"shareProgress"_s);
    // A range of 0 to 0 makes QProgressBar show a busy indicator instead of a fraction.
    _progress->setRange(0, 0);
    _progress->setTextVisible(false);
    _progress->setFixedHeight(4);
    column->addWidget(_progress);
    _link = new QLabel(body);
    _link->setObjectName(u"shareLink"_s);
    _link->setProperty("textRole", u"emphasis"_s);
    _link->setTextFormat(Qt::PlainText);
    _link->setTextInteractionFlags(Qt::TextSelectableByMouse);
    _link->setWordWrap(true);
    column->addWidget(_link);
    _note = new QLabel(body);
    _note->setObjectName(u"shareNote"_s);
    _note->setProperty("textRole", u"bodySmall"_s);
    _note->setWordWrap(true);
    column->addWidget(_note);
    column->addSpacing(8);
    _summary = new QLabel(body);
    _summary->setObjectName(u"shareSummary"_s);
    _summary->setProperty("textRole", u"emphasisSmall"_s);
    column->addWidget(_summary);
    _items = new QLabel(body);
    _items->setObjectName(u"shareItems"_s);
    _items->setProperty("textRole", u"bodySmall"_s);
    _items->setTextFormat(Qt::PlainText);
    _items->setWordWrap(true);
    column->addWidget(_items);
    column->addStretch(1);
    _stop = new QPushButton(body);
    _stop->setObjectName(u"stopButton"_s);
    _stop->setProperty("variant", u"outlined"_s);
    _stop->setCursor(Qt::PointingHandCursor);
    column->addWidget(_stop);
    auto *centre = new QHBoxLayout;
    centre->addStretch(1);
    // A stretch of 100 against 1 on each side gives the body nearly all the width up to its
    // maximum; past that, the side stretches take the rest and centre it.
    centre->addWidget(body, 100);
    centre->addStretch(1);
    page->addLayout(centre, 1);
    _zone->setContent(content);

    // The selection is cleared along with stopping, so the home route opens with no items
    // selected.
    connect(_stop, &QPushButton::clicked, this, [this] {
        _container.share().stop();
        _container.selection().clear();
        // With no router above this page, the share still stops but the page stays where it is.
        if (AppRouter *router = AppRouter::of(this))
            router->go(u"/"_s);
    });
    connect(&container.share(), &ShareController::changed, this, &ShareStatusPage::_refresh);
    _refresh();
}

void ShareStatusPage::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _refresh();
    QWidget::changeEvent(event);
}

void ShareStatusPage::_refresh()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    const ShareController::State s = _container.share().state();
    _bar->setTitle(t.shareDetailTitle());
    _stop->setText(t.shareStop());
    // Stop appears only once the share is ready; before that an active share shows the busy bar
    // instead, and an inactive one shows neither.
    _stop->setVisible(s->ready);
    _progress->setVisible(s->active && !s->ready);

    // The public link wins over the LAN address, and the label stays blank until the share is
    // ready.
    const std::optional<QString> link = s->shareUrl ? s->shareUrl : s->lanUrl;
    _link->setText(s->ready ? link.value_or(QString()) : QString());
    QString note;
    if (s->ready) {
        // Not yet tried gives the generating text; tried with only a LAN address gives the
        // LAN-only text; tried with neither gives the failed text; a public link gives the
        // all-files hint. A share that is not ready leaves the note empty.
        if (!s->publicTried)
            note = t.shareLinkGenerating();
        else if (!s->shareUrl && s->lanUrl)
            note = t.shareLanOnly();
        else if (!s->shareUrl)
            note = t.shareLinkFailed();
        else
            note = t.shareAllFilesHint();
    }
    _note->setText(note);
    // The summary is blank for an inactive share, while the item names below are listed whatever
    // the state.
    _summary->setText(s->active ? t.shareFilesSummary(s->files.size(), DownloadPage::shareHumanSize(s->totalSize())) : QString());
    QStringList names;
    for (const SharedFile &file : s->files)
        names.append(file.name);
    _items->setText(names.join(u'\n'));
}
