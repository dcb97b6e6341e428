#pragma once

#include "platform/gui/photo_library.h"
#include "preview/preview_request.h"
#include "preview/video_player.h"

#include <QCoro/QCoroTask>
#include <QImage>
#include <QWidget>

#include <memory>

class Spinner;

// What a video's page shows: the large thumbnail (or the frames once it plays) with a disc in the
// middle holding a play symbol, or an error symbol when the video cannot be played. The player is
// prepared while the page is the one on screen, paused when it stops being so, released with the
// page.
class VideoPreviewItem : public QWidget
{
    Q_OBJECT
public:
    enum class Symbol { none, play, error };

    VideoPreviewItem(PhotoLibrary &library, const PhotoAsset &asset, ThumbRequest thumb, bool isCurrent,
                     VideoPlayerFactory makePlayer, QWidget *parent = nullptr);
    ~VideoPreviewItem() override;

    void setCurrent(bool current);
    // Plays or pauses the prepared player; nothing while it is not prepared.
    void togglePlayback();

    // The thumbnail's size in pixels; invalid until it arrives.
    QSize naturalSize() const { return _thumb.size(); }
    Symbol symbol() const;
    VideoPlayer *player() const { return _ctrl.get(); }
    bool isInitializing() const { return _initializing; }
    bool hasFailed() const { return _failed; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    QCoro::Task<> _initCtrl();
    void _failInit();
    void _refresh();

    PhotoLibrary &_library;
    PhotoAsset _asset;
    VideoPlayerFactory _makePlayer;
    bool _isCurrent;
    std::unique_ptr<VideoPlayer> _ctrl;
    bool _initializing = false;
    bool _failed = false;
    // Frames replace the thumbnail once playback has started.
    bool _played = false;
    QImage _thumb;
    Spinner *_spinner;
    QWidget *_disc;
};
