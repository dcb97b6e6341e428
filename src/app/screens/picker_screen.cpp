/*
 * Builds the picker page: an app bar, a tab bar and one stacked page per entry of _tabs, and a
 * bottom bar with the selection count, total size and Next. All tabs work on the container's
 * shared selection, whose changed signal drives _refresh. _refresh updates the count, the size,
 * whether Next is enabled and the text tab's counter. The text tab turns typed text into a
 * selection item through PickerTextItem. Next starts the share through ShareController and pushes
 * "/share" only when the share is active afterwards. Construction also asks the node selector to
 * prefetch, so the relay choice is under way before the share needs it.
 */
#include "screens/picker_screen.h"

#include "app/app_container.h"
#include "components/app_bar.h"
#include "components/labels.h"
#include "components/picker_text_item.h"
#include "components/toast.h"
#include "core/log_categories.h"
#include "l10n/app_localizations.h"
#include "lan/download_page.h"
#include "picker/apps_list_tab.h"
#include "picker/picker_file_tab.h"
#include "picker/recent_tab.h"
#include "relay/node_selector.h"
#include "routing/app_router.h"
#include "selection/selected_files_provider.h"
#include "share/share_controller.h"
#include "theme/material_icons.h"
#include "theme/theme_data.h"

#include <QApplication>
#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;
using MaterialIcons::Glyph;

namespace {

constexpr auto clearGlyph = static_cast<Glyph>(0xe14c);

QString css(QRgb argb) { return QColor::fromRgba(argb).name(QColor::HexRgb); }

// The picker's own widgets; everything else comes from the theme.
QString pickerSheet()
{
    // Placeholders are swapped by plain case-sensitive replacement, so @borderStrong must go
    // before @border; in the other order, replacing @border would leave "Strong" trailing after
    // the colour.
    return uR"(
QFrame#pickerBottomBar { background: @surface; border: none; border-top: 1px solid @border; }
QPushButton#nextButton { min-height: 44px; max-height: 44px; padding: 0 16px; border-radius: 22px; font-size: 15px; }
QPushButton#nextButton:focus { border: 2px solid @onPrimaryContainer; }
QFrame#textCountBar { background: @inset; border-radius: 10px; }
QPlainTextEdit#textInput {
  background: @surface; color: @text; font-size: 15px; border: 1px solid @border; border-radius: 12px;
  padding: 8px 10px; selection-background-color: @primaryContainer; selection-color: @text;
}
QPlainTextEdit#textInput:hover { border-color: @borderStrong; }
QPlainTextEdit#textInput:focus { border: 2px solid @accent; padding: 7px 9px; }
QFrame#tabDivider { background: @divider; border: none; }
)"_s.replace(u"@surface"_s, css(AppColors::surface))
        .replace(u"@borderStrong"_s, css(AppColors::borderStrong))
        .replace(u"@border"_s, css(AppColors::border))
        .replace(u"@onPrimaryContainer"_s, css(AppColors::onPrimaryContainer))
        .replace(u"@primaryContainer"_s, css(AppColors::primaryContainer))
        .replace(u"@inset"_s, css(AppColors::inset))
        .replace(u"@text"_s, css(AppColors::text))
        .replace(u"@accent"_s, css(AppColors::accent))
        .replace(u"@divider"_s, css(AppColors::divider));
}

// `content` in a column centred in the page, as wide as the window allows up to the width of
// the other screens' columns.
QWidget *centred(QWidget *content, QWidget *parent)
{
    // With stretch factors 1, 100, 1 the content takes nearly all the width until it reaches its
    // maximum. After that the two stretches share the rest equally, which centres it.
    auto *box = new QWidget(parent);
    auto *row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    // Reparenting lets callers pass a widget created under any parent, such as _pages made with
    // the page itself.
    content->setParent(box);
    content->setMaximumWidth(AppMetrics::contentWidth + 2 * AppMetrics::pageMargin);
    row->addStretch(1);
    row->addWidget(content, 100);
    row->addStretch(1);
    return box;
}

// Still on the router's stack (a page popped a moment ago is gone even before it is deleted).
bool mounted(const QPointer<QWidget> &screen)
{
    if (!screen)
        return false;
    // With no router the page counts as mounted, so the picker also works outside routing.
    const AppRouter *router = AppRouter::of(screen);
    return !router || router->isMounted(screen);
}

} // namespace

PickerScreen::PickerScreen(AppContainer &container, int tab, QWidget *parent)
    : QWidget(parent)
    , _container(container)
    , _requestedTab(tab)
{
    setObjectName(u"pickerPage"_s);
    setStyleSheet(pickerSheet());
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    _bar = new AppBar(this);
    _bar->addBackButton()->setIconSize(QSize(22, 22));
    column->addWidget(_bar);
    column->addWidget(_tabBar());

    _pages = new QStackedWidget(this);
    _pages->setObjectName(u"pickerPages"_s);
    // _tabs fixes both the tab order and the stacked page order, so one index picks both a tab and
    // its page.
    for (const PickerTab kind : _tabs)
        _pages->addWidget(_tabView(kind, _pages));
    column->addWidget(centred(_pages, this), 1);
    column->addWidget(_bottomBar(this));

    // The requested tab is clamped into range: with n tabs, -1 opens index 0 and anything past n -
    // 1 opens the last tab.
    const int initial = std::clamp(tab, 0, int(_tabs.size()) - 1);
    _tab->setCurrentIndex(initial);
    _pages->setCurrentIndex(initial);
    // Connected after the initial index is set, so setting up the page does not run _onTabChanged.
    connect(_tab, &QTabBar::currentChanged, this, &PickerScreen::_onTabChanged);

    connect(&container.selection(), &SelectedFilesNotifier::changed, this, &PickerScreen::_refresh);
    // _retranslate ends with _refresh, so the counts and Next's state are right before the
    // selection first changes.
    _retranslate();

    // The relay node is being chosen while the user gathers items; the share will want it.
    if (NodeSelector *nodes = container.nodes())
        nodes->prefetch();
}

QWidget *PickerScreen::_tabBar()
{
    auto *box = new QWidget(this);
    auto *column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    _tab = new QTabBar(box);
    _tab->setObjectName(u"pickerTabs"_s);
    // No base line and no elision; the separate one-pixel divider below draws the line across the
    // whole width.
    _tab->setExpanding(false);
    _tab->setUsesScrollButtons(true);
    _tab->setDrawBase(false);
    _tab->setElideMode(Qt::ElideNone);
    // Tabs start with empty labels; _retranslate fills them in now and again on every language
    // change.
    for (qsizetype i = 0; i < qsizetype(_tabs.size()); ++i)
        _tab->addTab(QString());
    // The whole width: the selected tab's bold label never pushes the others behind scroll buttons.
    _tab->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    column->addWidget(centred(_tab, box));
    auto *line = new QFrame(box);
    line->setObjectName(u"tabDivider"_s);
    line->setFixedHeight(1);
    column->addWidget(line);
    return box;
}

QString PickerScreen::_tabLabel(PickerTab tab, const AppLocalizations &texts)
{
    switch (tab) {
    case PickerTab::files: return texts.categoryFiles();
    case PickerTab::recent: return texts.recentTabLabel();
    case PickerTab::apps: return texts.categoryApps();
    case PickerTab::text: return texts.categoryText();
    }
    // Reached only if tab holds a value that none of the cases names.
    return QString();
}

QWidget *PickerScreen::_tabView(PickerTab tab, QWidget *parent)
{
    switch (tab) {
    case PickerTab::files: return new IosFilePickTab(_container, parent);
    case PickerTab::recent:
        return new RecentTab(_container.photoLibrary(), _container.selection(), _container.vibrator(), parent);
    case PickerTab::apps: return new AppsListTab(_container, parent);
    case PickerTab::text: return _textTab(parent);
    }
    // Reached only if tab holds a value that none of the cases names.
    return nullptr;
}

// A current index of -1 is raised to 0 before the lookup into _tabs.
PickerTab PickerScreen::currentTab() const { return _tabs.at(std::size_t(std::max(0, _tab->currentIndex()))); }

void PickerScreen::_onTabChanged(int index)
{
    _pages->setCurrentIndex(index);
    // The typing is over once another tab shows (on a phone this closes the keyboard).
    if (QWidget *focus = QApplication::focusWidget(); focus && _pages->isAncestorOf(focus))
        focus->clearFocus();
}

QWidget *PickerScreen::_textTab(QWidget *parent)
{
    // The text tab's widgets live in single fields, so _tabs may list the text tab at most once.
    Q_ASSERT(!_textCtrl);
    auto *page = new QWidget(parent);
    page->setObjectName(u"textTab"_s);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(0);

    // How many snippets are selected, and a way to drop them all. Fixed Chinese texts.
    _textCountBar = new QFrame(page);
    _textCountBar->setObjectName(u"textCountBar"_s);
    auto *bar = new QHBoxLayout(_textCountBar);
    bar->setContentsMargins(12, 2, 4, 2);
    _textCount = textLabel(u"bodySmall"_s, _textCountBar, u"textCount"_s);
    bar->addWidget(_textCount, 1);
    _clearTexts = new QPushButton(u"清空"_s, _textCountBar);
    _clearTexts->setObjectName(u"clearTextsButton"_s);
    _clearTexts->setCursor(Qt::PointingHandCursor);
    _clearTexts->setIcon(MaterialIcons::icon(clearGlyph, 18, QColor::fromRgba(AppColors::accent)));
    _clearTexts->setIconSize(QSize(18, 18));
    bar->addWidget(_clearTexts);
    // Clearing empties both the editor and every item of kind "text" in the selection, not only
    // what is typed now.
    connect(_clearTexts, &QPushButton::clicked, this, [this] {
        _textCtrl->clear();
        _container.selection().removeByKind(u"text"_s);
    });
    column->addWidget(_textCountBar);
    column->addSpacing(12);

    _textCtrl = new QPlainTextEdit(page);
    _textCtrl->setObjectName(u"textInput"_s);
    // Tab moves the focus on instead of inserting a tab character.
    _textCtrl->setTabChangesFocus(true);
    column->addWidget(_textCtrl, 1);
    // Ctrl+Enter adds the text without leaving the keyboard.
    for (const QKeySequence &key : {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}) {
        // WidgetShortcut makes the keys act only while the editor itself has focus. Both Return
        // and the keypad Enter are bound.
        auto *add = new QShortcut(key, _textCtrl, nullptr, nullptr, Qt::WidgetShortcut);
        connect(add, &QShortcut::activated, this, &PickerScreen::_addText);
    }
    column->addSpacing(12);

    _addTextButton = new QPushButton(page);
    _addTextButton->setObjectName(u"addTextButton"_s);
    _addTextButton->setProperty("variant", u"filled"_s);
    _addTextButton->setCursor(Qt::PointingHandCursor);
    connect(_addTextButton, &QPushButton::clicked, this, &PickerScreen::_addText);
    column->addWidget(_addTextButton);
    return page;
}

QWidget *PickerScreen::_bottomBar(QWidget *parent)
{
    auto *bar = new QFrame(parent);
    bar->setObjectName(u"pickerBottomBar"_s);
    bar->setFixedHeight(88);
    auto *outer = new QVBoxLayout(bar);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *inner = new QWidget(bar);
    outer->addWidget(centred(inner, bar));
    auto *row = new QHBoxLayout(inner);
    row->setContentsMargins(20, 12, 20, 12);
    row->setSpacing(16);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addStretch(1);
    // The labels are created under the bar, but adding them to inner's layout reparents them into
    // inner.
    _selectedCount = textLabel(u"emphasis"_s, bar, u"selectedCount"_s);
    _totalSize = textLabel(u"caption"_s, bar, u"totalSize"_s);
    texts->addWidget(_selectedCount);
    texts->addWidget(_totalSize);
    texts->addStretch(1);
    row->addLayout(texts, 1);

    _nextButton = new QPushButton(bar);
    _nextButton->setObjectName(u"nextButton"_s);
    _nextButton->setProperty("variant", u"filled"_s);
    _nextButton->setCursor(Qt::PointingHandCursor);
    _nextButton->setMinimumWidth(100);
    _nextButton->setFixedHeight(44);
    row->addWidget(_nextButton, 0, Qt::AlignVCenter);
    connect(_nextButton, &QPushButton::clicked, this, &PickerScreen::_next);
    return bar;
}

void PickerScreen::_refresh()
{
    const SharedFileList &files = _container.selection().files();
    // One pass sums every item's size and counts the text items. For example, files of 1000 and
    // 500 bytes plus one 20 byte text give total 1520 and texts 1.
    qint64 total = 0;
    qsizetype texts = 0;
    for (const SharedFile &f : files) {
        total += f.size;
        if (f.kind == u"text"_s)
            ++texts;
    }
    const AppLocalizations &t = AppLocalizations::of(this);
    _selectedCount->setText(t.pickerSelectedCount(files.size()));
    _totalSize->setText(t.pickerTotalSize(_human(total)));
    // Next is disabled on an empty selection; _next still checks again before starting anything.
    _nextButton->setEnabled(!files.isEmpty());
    // The counter bar shows only when at least one text item is selected; its label is updated
    // either way.
    _textCountBar->setVisible(texts > 0);
    _textCount->setText(u"已选 %1 条文本"_s.arg(texts));
}

void PickerScreen::_retranslate()
{
    const AppLocalizations &t = AppLocalizations::of(this);
    _bar->setTitle(t.pickerTitle());
    for (qsizetype i = 0; i < qsizetype(_tabs.size()); ++i)
        _tab->setTabText(int(i), _tabLabel(_tabs[std::size_t(i)], t));
    // _textCtrl and _addTextButton exist only after _textTab has run, which the constructor does
    // for the text entry of _tabs.
    _textCtrl->setPlaceholderText(t.pickerTextHint());
    _addTextButton->setText(t.pickerAddText());
    _nextButton->setText(t.pickerNext());
    _refresh();
}

void PickerScreen::changeEvent(QEvent *event)
{
    if (event->type() == QEvent::LanguageChange)
        _retranslate();
    QWidget::changeEvent(event);
}

void PickerScreen::showEvent(QShowEvent *event)
{
    // Reached by "go" there is nothing below to return to.
    if (QWidget *back = _bar->findChild<QWidget *>(u"backButton"_s)) {
        const AppRouter *router = AppRouter::of(this);
        // With no router the back button stays visible; with one, it shows only when there is a
        // page below.
        back->setVisible(!router || router->canPop());
    }
    QWidget::showEvent(event);
}

void PickerScreen::_addText()
{
    // The text as typed: no-break spaces stay, paragraphs end in "\n".
    QString t = _textCtrl->document()->toRawText();
    // The raw text marks breaks with Unicode paragraph and line separators, and both become "\n".
    // Two typed lines "a" and "b" are stored as "a\nb".
    t.replace(QChar::ParagraphSeparator, u'\n').replace(QChar::LineSeparator, u'\n');
    // Blank input, as PickerTextItem judges it, adds nothing and leaves the editor untouched.
    if (PickerTextItem::isBlank(t))
        return;
    // The item's name is built from the localized texts and the container clock's time of day.
    const QString name = PickerTextItem::name(AppLocalizations::of(this), _container.clock().timeOfDay());
    PickerTextItem::add(_container.selection(), name, t);
    _textCtrl->clear();
    // Takes focus away from any widget inside the page once the text has been added.
    if (QWidget *focus = QApplication::focusWidget(); focus && isAncestorOf(focus))
        focus->clearFocus();
    _snack();
}

void PickerScreen::_snack()
{
    // The toast is shown only while the page is still on the router's stack.
    if (!mounted(this))
        return;
    Toast::show(this, AppLocalizations::of(this).pickerSelectedCount(_container.selection().files().size()), QString(),
                snackDuration);
}

void PickerScreen::_next()
{
    // Guards the keyboard or programmatic path as well, since the button's disabled state only
    // covers clicks.
    if (_container.selection().files().isEmpty())
        return;
    // The task is started but not awaited. QCoro tasks run eagerly, so the check below reads
    // whatever share.start has set by the time the task first suspends.
    _startShare(this, _container);
    // Not started at all (a part of the program is missing): the notice says why, and the
    // selection waits here for another try.
    if (!_container.share().state()->active)
        return;
    if (AppRouter *router = AppRouter::of(this))
        router->push(u"/share"_s);
}

QCoro::Task<> PickerScreen::_startShare(QWidget *context, AppContainer &container)
{
    // The page may be deleted before the start fails, so the toast goes through the guarded
    // pointer.
    QPointer<QWidget> guard(context);
    ShareController &share = container.share();
    try {
        co_await share.start(container.selection().files());
    } catch (const std::exception &e) {
        qCWarning(lcShare) << "the share did not start:" << e.what();
        // The failure toast appears only if the share is not active and the page still exists;
        // otherwise the error is only logged.
        if (!share.state()->active && guard)
            Toast::show(guard, AppLocalizations::of(guard).shareFailedTunnel());
    }
}

QString PickerScreen::_human(qint64 bytes)
{
    // The download page's rule, so the picker, the files card and the page agree.
    return DownloadPage::shareHumanSize(bytes);
}

QCoro::Task<QString> PickerScreen::resolveAssetName(PhotoLibrary &library, PhotoAsset asset, QString filePath)
{
    // The name is chosen in order: the asset's own non-empty title, then the library's title
    // lookup, then the last segment of filePath.
    if (asset.title && !asset.title->isEmpty())
        co_return *asset.title;
    const QString title = co_await library.titleOf(std::move(asset));
    if (!title.isEmpty())
        co_return title;
    const qsizetype slash = filePath.lastIndexOf(u'/');
    // For example, "/a/b/c.jpg" gives "c.jpg". A path without a slash is returned whole, and a
    // trailing slash gives an empty name.
    co_return slash < 0 ? filePath : filePath.sliced(slash + 1);
}
