#pragma once

#include <QCoro/QCoroTask>
#include <QString>
#include <QWidget>

#include <functional>

class AppBar;
class AppContainer;
class QLabel;
class QPushButton;
class QVBoxLayout;

// The first-run guide at "/guide": which permissions the program asks for, a row that grants
// access to photos and videos, and "Continue", which records that the guide was seen and leads
// on. The row follows the permission: at creation, when the application comes back to the
// foreground, and after every grant request.
class PermissionGuideScreen : public QWidget
{
    Q_OBJECT
public:
    explicit PermissionGuideScreen(AppContainer &container, QWidget *parent = nullptr);

    bool photosGranted() const { return _photosGranted; }

    // Asks for the four permissions in turn, then shows the photos answer (if still shown).
    QCoro::Task<> _refresh();
    // Requests the photos permission, then refreshes.
    QCoro::Task<> _grant();
    // Stores "guide_done", then goes back, or home when there is nothing to go back to.
    void _enter();

signals:
    // A refresh has shown its answer.
    void refreshed();

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    QWidget *_row(const QString &title, const QString &why, bool granted, const std::function<void()> &onGrant);
    void _redraw();
    void _retranslate();

    AppContainer &_container;
    bool _photosGranted = false;
    AppBar *_bar = nullptr;
    QLabel *_intro = nullptr;
    QVBoxLayout *_list = nullptr;
    QWidget *_photoRow = nullptr;
    QPushButton *_continue = nullptr;
};
