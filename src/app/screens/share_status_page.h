#pragma once

#include <QWidget>

class AppBar;
class AppContainer;
class FileDropZone;
class QLabel;
class QProgressBar;
class QPushButton;

// The running share at "/share", shown plainly: whether it is ready, the link to send, the
// items, and Stop. Files dropped here join the running share. The full share screen (QR code,
// copy, files card) takes this route's place.
class ShareStatusPage : public QWidget
{
    Q_OBJECT
public:
    explicit ShareStatusPage(AppContainer &container, QWidget *parent = nullptr);

    FileDropZone *dropZone() const { return _zone; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void _refresh();

    AppContainer &_container;
    FileDropZone *_zone;
    AppBar *_bar;
    QProgressBar *_progress;
    QLabel *_link;
    QLabel *_note;
    QLabel *_summary;
    QLabel *_items;
    QPushButton *_stop;
};
