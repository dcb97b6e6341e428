#pragma once

#include "apps/app_channel.h"
#include "apps/app_info.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QList>
#include <QPixmap>
#include <QPointF>
#include <QRgb>
#include <QSet>
#include <QWidget>

#include <optional>
#include <utility>

class AppContainer;
class AppsListModel;
class DragSelect;
class MethodChannel;
class QLabel;
class QLineEdit;
class QListView;
class QStackedWidget;
class SelectedFilesNotifier;
class Vibrator;

// The picker tab of the applications installed on a phone: a search field, the clear bar and a list
// of 64 px rows that the user selects by tapping or dragging. Each selected application becomes a
// file item of the selection: its ".apk", or an ".xapk" the native side packages on request. The
// list comes once from the native host's channel; without one (the desktop) it stays empty.
class AppsListTab : public QWidget
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 64;

    AppsListTab(AppContainer &container, QWidget *parent = nullptr);
    AppsListTab(SelectedFilesNotifier &selection, MethodChannel &channel, Vibrator &vibrator,
                QWidget *parent = nullptr);
    ~AppsListTab() override;

    // The file name before ".apk" or ".xapk": the name with \ / : * ? " < > | made "_", trimmed;
    // the package name when nothing is left.
    static QString fileBaseName(const AppInfo &app);
    // The tags after the name with their colours: "APK" or "XAPK", then "系统" for a system application.
    static QList<std::pair<QString, QRgb>> appTags(const AppInfo &app);

    // All applications, sorted by lower-case name; and those passing the search.
    const QList<AppInfo> &apps() const { return _apps; }
    const QList<AppInfo> &shown() const { return _shown; }
    bool loading() const { return _loading; }
    bool packaging() const { return _packaging; }
    DragSelect &drag() const { return *_drag; }

    // The row under a point of the list's viewport, or none.
    std::optional<int> dragIndexAt(QPointF point) const;
    // The package name of shown row `i`; empty outside the list.
    QString dragIdAt(int i) const;

protected:
    void changeEvent(QEvent *event) override;

private:
    friend class AppsRowDelegate;

    QCoro::Task<> _load();
    void _dragSync();
    QCoro::Task<> _runSyncs();
    QCoro::Task<bool> _syncOnce();
    void _redraw();
    void _retranslate();
    // The row's icon; asks the native side when it has not answered yet. Null: the generic symbol.
    const QPixmap *_iconFor(const QString &packageName);
    void _requestIcons();
    QCoro::Task<> _fetchIcon(QString packageName);
    QWidget *_searchField(QWidget *parent);
    QWidget *_listArea(QWidget *parent);

    SelectedFilesNotifier &_selection;
    AppChannel _channel;
    DragSelect *_drag = nullptr;

    QList<AppInfo> _apps;
    QList<AppInfo> _shown;
    // Package name -> the path this tab put into the selection.
    QHash<QString, QString> _added;
    // Package name -> the decoded icon, or none when the native side has none.
    QHash<QString, std::optional<QPixmap>> _icons;
    QSet<QString> _iconPending;
    QStringList _iconWanted;
    QString _query;
    bool _loading = true;
    bool _packaging = false;
    bool _syncing = false;
    bool _syncAgain = false;

    QStackedWidget *_pages = nullptr;
    QLineEdit *_searchCtrl = nullptr;
    QListView *_listScroll = nullptr;
    AppsListModel *_model = nullptr;
    QWidget *_overlay = nullptr;
    QLabel *_overlayText = nullptr;
};
