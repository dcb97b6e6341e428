#pragma once

#include <QCoro/QCoroTask>
#include <QImage>
#include <QLoggingCategory>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// Videos that cannot be played ("ferrybox.video", off by default).
Q_DECLARE_LOGGING_CATEGORY(lcVideo)

// A player for one local video file: made for the file, prepared once (which may fail), then
// played, paused and finally released. Frames arrive as pictures for the page to draw.
class VideoPlayer : public QObject
{
    Q_OBJECT
public:
    enum class State { idle, preparing, ready, failed, released };

    using QObject::QObject;

    // Opens the file and gets ready to play; true when it is, false when the file cannot be played.
    virtual QCoro::Task<bool> initialise() = 0;
    virtual State state() const = 0;
    virtual bool isPlaying() const = 0;
    virtual void play() = 0;
    virtual void pause() = 0;
    // Stops and gives back what the player holds; nothing plays after it.
    virtual void release() = 0;
    // The latest frame shown; null before the first.
    virtual QImage frame() const = 0;

signals:
    // State or playing changed.
    void changed();
    void frameChanged();
};

using VideoPlayerFactory = std::function<std::unique_ptr<VideoPlayer>(const QString &file)>;

// The system's player (QtMultimedia) for a local file.
std::unique_ptr<VideoPlayer> createMediaVideoPlayer(const QString &file);
