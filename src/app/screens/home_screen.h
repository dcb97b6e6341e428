#pragma once

#include <QCoro/QCoroTask>
#include <QWidget>

class AppContainer;
class CardButton;
class FileDropZone;
class QLabel;
class QPushButton;

// The start screen ("/"): the banners of the running share and receive session, the card that
// opens the system file dialog, the card that opens a receive session, and the hint that files
// can be dropped anywhere on the window.
class HomeScreen : public QWidget
{
    Q_OBJECT
public:
    explicit HomeScreen(AppContainer &container, QWidget *parent = nullptr);

    FileDropZone *dropZone() const { return _zone; }

protected:
    void changeEvent(QEvent *event) override;

private:
    void _retranslate();
    void _refresh();
    void _refreshDownloading();
    QWidget *_appBar();
    QWidget *_activeBanner();
    CardButton *_card();
    CardButton *_receiveCard();
    QWidget *_receiveBanner();
    void _refreshReceive();
    void _openReceive();
    void _shareFromPaths(const QStringList &paths);
    static QCoro::Task<> _pickFilesAndShare(QWidget *screen, AppContainer &container);

    AppContainer &_container;
    FileDropZone *_zone;
    QPushButton *_settings = nullptr;
    QWidget *_bannerBox = nullptr;
    CardButton *_banner = nullptr;
    QLabel *_bannerTitle = nullptr;
    QLabel *_bannerSubtitle = nullptr;
    QLabel *_bannerDownloading = nullptr;
    QLabel *_bannerIcon = nullptr;
    QLabel *_bannerChevron = nullptr;
    QLabel *_headline = nullptr;
    QLabel *_subtitle = nullptr;
    CardButton *_pickCard = nullptr;
    QLabel *_pickLabel = nullptr;
    CardButton *_receiveButton = nullptr;
    QLabel *_receiveLabel = nullptr;
    QWidget *_receiveBannerBox = nullptr;
    CardButton *_receiveBannerCard = nullptr;
    QLabel *_receiveBannerTitle = nullptr;
    QLabel *_receiveBannerSubtitle = nullptr;
    QLabel *_receiveBannerChevron = nullptr;
    QLabel *_dropHint = nullptr;
    QLabel *_pasteHint = nullptr;
};
