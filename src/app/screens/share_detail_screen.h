#pragma once

#include "share/share_state.h"

#include <QString>
#include <QWidget>

#include <optional>

class AppBar;
class AppContainer;
class FileDropZone;
class FilesCard;
class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;
class ShareController;
class ShareLinkCard;
class UrlOpener;

// The running share at "/share": the link to send as text and QR code (the public link, else
// the LAN address once the public attempt has ended), copy and open, the files card and
// "Stop sharing". It never starts a share and keeps no state of its own: every change of the
// share redraws it. Files dropped on it join the running share.
class ShareDetailScreen : public QWidget
{
    Q_OBJECT
public:
    explicit ShareDetailScreen(AppContainer &container, QWidget *parent = nullptr);
    // Shows and stops `share` rather than the container's own one; drops still go through the
    // container.
    ShareDetailScreen(AppContainer &container, ShareController &share, QWidget *parent = nullptr);

    FileDropZone *dropZone() const { return _zone; }

    // The link to send: the public link; else the LAN address once the public attempt has
    // ended; else none yet.
    static std::optional<QString> shownLink(const ShareState &state);

    // Hands `url` to the system's browser on the next turn of the event loop, unless `context`
    // is gone by then; anything that is not an http or https address is ignored, and so is a
    // failure to open it.
    static void _openInBrowser(QObject *context, UrlOpener &opener, const QString &url);

protected:
    void changeEvent(QEvent *event) override;
    void showEvent(QShowEvent *event) override;

private:
    AppBar *_appBar();
    QWidget *_statusBadge();
    QWidget *_shareBody();
    QWidget *_shareCard();
    QWidget *_bottomBar();
    void _addFromPaths(const QStringList &paths);
    void _stop();
    void _retranslate();
    void _refresh();
    void _onPublicAction(PublicAction action);
    // Asks the firewall about the share's port off the UI thread, when port or adapter changed.
    void _checkFirewall(const ShareState &state);
    void _allowFirewall();

    AppContainer &_container;
    ShareController &_share;
    FileDropZone *_zone = nullptr;
    AppBar *_bar = nullptr;
    QLabel *_statusText = nullptr;
    QWidget *_progress = nullptr;
    QWidget *_spinner = nullptr;
    QWidget *_badge = nullptr;
    QLabel *_startFailedIcon = nullptr;
    QLabel *_startFailed = nullptr; // why a share could not get ready
    QScrollArea *_scroll = nullptr;
    QVBoxLayout *_column = nullptr;
    ShareLinkCard *_card = nullptr;
    FilesCard *_filesCard = nullptr;
    QWidget *_bottom = nullptr;
    QPushButton *_stopButton = nullptr;
    QString _firewallAsked; // "port adapter" of the last firewall check
    bool _firewallBusy = false;
};
