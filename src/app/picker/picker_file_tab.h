#pragma once

#include <QCoro/QCoroTask>
#include <QRect>
#include <QWidget>

class AppContainer;
class QLabel;
class QListView;
class QPushButton;

// The picker's file page: "Choose files" opens the system file dialog; below it, every item of
// the selection (whatever its kind or the tab it came from), each with its icon, name, size and a
// cross that removes it. With nothing selected it shows a folder and the button, centred. It has
// no state of its own: it follows the selection store.
class IosFilePickTab : public QWidget
{
    Q_OBJECT
public:
    static constexpr int rowHeight = 60;

    explicit IosFilePickTab(AppContainer &container, QWidget *parent = nullptr);

    QListView *list() const { return _list; }
    // Where the cross of a row drawn in `row` sits, in the same coordinates.
    static QRect closeRect(const QRect &row, Qt::LayoutDirection direction);

    // Opens the file dialog over `parent` and adds the picked files that have a path and are not
    // selected yet, in the dialog's order. Nothing happens when the dialog is cancelled.
    static QCoro::Task<> _pick(QWidget *parent, AppContainer &container);

protected:
    void changeEvent(QEvent *event) override;

private:
    void _refresh();
    void _retranslate();
    void _removeRow(int row);

    AppContainer &_container;
    QWidget *_emptyTop;
    QLabel *_folder;
    QPushButton *_pickButton;
    QLabel *_pickLabel;
    QListView *_list;
    QWidget *_emptyBottom;
};
