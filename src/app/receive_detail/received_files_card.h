#pragma once

#include "receive/receive_controller.h"

#include <QFrame>
#include <QHash>

class QLabel;
class QPushButton;
class QVBoxLayout;

// The files of the receive session as they arrive, in the order they were announced: each with
// its type icon, name and size, a bar and the rate while it lands, then "Done" or "Declined".
// "Show in folder" is reported, the screen opens the folder.
class ReceivedFilesCard : public QFrame
{
    Q_OBJECT
public:
    explicit ReceivedFilesCard(QWidget *parent = nullptr);

    void setFiles(const QList<ReceiveState::File> &files);

signals:
    void showFolderRequested();

protected:
    void changeEvent(QEvent *event) override;

private:
    class Row;

    void _retranslate();

    QList<ReceiveState::File> _list;
    QLabel *_title;
    QPushButton *_showFolder;
    QLabel *_empty;
    QVBoxLayout *_rows;
    QHash<QString, Row *> _byId;
};
