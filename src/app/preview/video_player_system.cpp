#include "preview/video_player.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

Q_LOGGING_CATEGORY(lcVideo, "ferrybox.video", QtCriticalMsg)

namespace {

// For a build without Qt Multimedia (the Windows tool chain has none): the page shows the play
// symbol without a picture, and play hands the file to the system's own player.
class SystemVideoPlayer final : public VideoPlayer
{
public:
    explicit SystemVideoPlayer(QString file)
        : _file(std::move(file))
    { }

    QCoro::Task<bool> initialise() override
    {
        if (_state == State::idle) {
            _state = QFileInfo(_file).isFile() ? State::ready : State::failed;
            if (_state == State::failed)
                qCDebug(lcVideo) << "no such video file" << _file;
            emit changed();
        }
        co_return _state == State::ready;
    }
    State state() const override { return _state; }
    bool isPlaying() const override { return false; }
    void play() override
    {
        if (_state == State::ready && !QDesktopServices::openUrl(QUrl::fromLocalFile(_file)))
            qCWarning(lcVideo) << "the system player did not open" << _file;
    }
    void pause() override { }
    void release() override
    {
        _state = State::released;
        emit changed();
    }
    QImage frame() const override { return {}; }

private:
    QString _file;
    State _state = State::idle;
};

} // namespace

std::unique_ptr<VideoPlayer> createMediaVideoPlayer(const QString &file)
{
    return std::make_unique<SystemVideoPlayer>(file);
}
