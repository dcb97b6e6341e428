#pragma once

#include "platform/gui/photo_library.h"

#include <QCoro/QCoroTask>
#include <QWidget>

#include <array>
#include <chrono>

class AppBar;
class AppContainer;
class AppLocalizations;
class QFrame;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QTabBar;

// The picker's kinds of tab, by value.
enum class PickerTab {
    files = 0,
    recent = 1,
    apps = 2,
    text = 3,
};

// The screen at "/picker" on which the items of a share are gathered: a tab of files and a tab of
// typed text snippets over the one selection store, and a bottom bar with the number of items,
// their total size and "Next", which starts the share and opens "/share". Leaving it keeps the
// selection.
class PickerScreen : public QWidget
{
    Q_OBJECT
public:
    // The tabs shown, in order. `recent` and `apps` have labels and pages but are not among them.
    static constexpr std::array<PickerTab, 2> _tabs{PickerTab::files, PickerTab::text};
    static constexpr std::chrono::milliseconds snackDuration{800};

    // `tab` is the requested position in the tab list; it is clamped to the tabs there are.
    PickerScreen(AppContainer &container, int tab = 0, QWidget *parent = nullptr);

    // The position as the route asked for it, before clamping.
    int tab() const { return _requestedTab; }
    PickerTab currentTab() const;

    static QString _tabLabel(PickerTab tab, const AppLocalizations &texts);
    // A new page for the tab kind, owned by `parent`. The text page is made once, by the screen.
    QWidget *_tabView(PickerTab tab, QWidget *parent);
    // A byte count as "0B", "1.5KB", "1024.0KB", "5.0GB": divided by 1024 while at least 1024 and
    // below GB, one decimal above bytes, the unit right after the number.
    static QString _human(qint64 bytes);
    // The display name of a photo or video item: the asset's own title, else the title the library
    // gives when asked, else the part of the file's path after its last "/".
    static QCoro::Task<QString> resolveAssetName(PhotoLibrary &library, PhotoAsset asset, QString filePath);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *_tabBar();
    QWidget *_textTab(QWidget *parent);
    QWidget *_bottomBar(QWidget *parent);
    void _onTabChanged(int index);
    void _addText();
    void _snack();
    void _next();
    void _refresh();
    void _retranslate();
    static QCoro::Task<> _startShare(QWidget *context, AppContainer &container);

    AppContainer &_container;
    int _requestedTab;
    AppBar *_bar = nullptr;
    QTabBar *_tab = nullptr;
    QStackedWidget *_pages = nullptr;
    QPlainTextEdit *_textCtrl = nullptr;
    QFrame *_textCountBar = nullptr;
    QLabel *_textCount = nullptr;
    QPushButton *_clearTexts = nullptr;
    QPushButton *_addTextButton = nullptr;
    QLabel *_selectedCount = nullptr;
    QLabel *_totalSize = nullptr;
    QPushButton *_nextButton = nullptr;
};
