#pragma once

#include "receive/receive_controller.h"

#include <QWidget>

class AppBar;
class AppContainer;
class LinkRow;
class PublicLinkNote;
class QAbstractButton;
class QLabel;
class QPushButton;
class QScrollArea;
class QTimer;
class QrView;
class QuestionCard;
class ReceivedFilesCard;

// The running receive session at "/receive": the link for the sender's browser as text and QR
// code (the public link, else the LAN link, else the one that works only on this computer) with
// copy, why there is no public link as the share screen says it, the folder the
// files go to with "Change…", the switch "Ask before accepting", the question while a sender
// waits, the files as they arrive with "Show in folder", and "Stop receiving". It never starts a
// session; every change of the session redraws it.
class ReceiveScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ReceiveScreen(AppContainer &container, QWidget *parent = nullptr);

    // The link shown: the public link, else the LAN link, else the local one.
    static QString shownLink(const ReceiveState &state);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    AppBar *_appBar();
    QWidget *_linkCard();
    QWidget *_settingsCard();
    QWidget *_bottomBar();
    void _retranslate();
    void _refresh();
    void _tick();
    void _changeFolder();
    void _showFolder();
    void _stop();
    void _onPublicAction(PublicAction action);

    AppContainer &_container;
    ReceiveController &_receive;
    AppBar *_bar = nullptr;
    QWidget *_badge = nullptr;
    QLabel *_statusText = nullptr;
    QWidget *_failedBox = nullptr;
    QLabel *_failed = nullptr;
    QScrollArea *_scroll = nullptr;
    QrView *_qr = nullptr;
    LinkRow *_link = nullptr;
    QLabel *_localOnly = nullptr;
    PublicLinkNote *_publicNote = nullptr;
    QLabel *_hint = nullptr;
    QuestionCard *_question = nullptr;
    QLabel *_folderHeading = nullptr;
    QLabel *_folder = nullptr;
    QPushButton *_change = nullptr;
    QLabel *_askLabel = nullptr;
    QLabel *_askNote = nullptr;
    QAbstractButton *_askSwitch = nullptr;
    ReceivedFilesCard *_files = nullptr;
    QWidget *_bottom = nullptr;
    QPushButton *_stopButton = nullptr;
    QTimer *_clock = nullptr;
};
