/*
 * Plays one local video through QtMultimedia and keeps each decoded frame as a QImage that the
 * page reads through frame() after frameChanged. initialise() moves from idle to preparing, then
 * waits on a promise that exactly one of the load status, a player error, the time limit or
 * release() settles through _settle, which sets ready or failed. play, pause and isPlaying act
 * only when ready, and release() tears the player down for good.
 */
#include "preview/video_player.h"
#include "platform/media_backend.h"

#include <QAudioOutput>
#include <QCoro/QCoroFuture>
#include <QFileInfo>
#include <QFuture>
#include <QMediaPlayer>
#include <QPromise>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

#include <chrono>

// With QtCriticalMsg as the threshold, the debug and warning lines below stay hidden unless
// logging rules turn the category on.
Q_LOGGING_CATEGORY(lcVideo, "ferrybox.video", QtCriticalMsg)

namespace {

// A backend that never answers must not leave the page preparing for ever.
constexpr std::chrono::seconds prepareLimit{15};

// QtMultimedia's player with its frames taken from a video sink, so the page paints them itself
// under its own overlays.
class MediaVideoPlayer final : public VideoPlayer
{
public:
    explicit MediaVideoPlayer(QString file)
        : _file(std::move(file))
    { }
    ~MediaVideoPlayer() override { release(); }

    QCoro::Task<bool> initialise() override
    {
        // A second call never prepares again: it answers from the current state, so it returns
        // false while a first call is still preparing.
        if (_state != State::idle)
            co_return _state == State::ready;
        _state = State::preparing;
        emit changed();
        if (!QFileInfo(_file).isFile()) {
            qCDebug(lcVideo) << "no such video file" << _file;
            _failInit();
            co_return false;
        }
        _player = new QMediaPlayer(this);
        if (!_player->isAvailable()) {
            qCWarning(lcVideo) << "no media backend to play" << _file;
            _failInit();
            co_return false;
        }
        // The sink and audio output are children of the player, so deleting the player in
        // release() frees them too.
        auto *sink = new QVideoSink(_player);
        _player->setVideoSink(sink);
        _player->setAudioOutput(new QAudioOutput(_player));
        connect(sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
            // Frames that arrive before the answer or after release are dropped, so frame() stays
            // null until the player is ready.
            if (_state != State::ready || !frame.isValid())
                return;
            _frame = frame.toImage();
            emit frameChanged();
        });
        connect(_player, &QMediaPlayer::playbackStateChanged, this, [this] { emit changed(); });
        connect(_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::LoadedMedia || status == QMediaPlayer::BufferedMedia)
                _settle(true);
            else if (status == QMediaPlayer::InvalidMedia)
                _settle(false);
        });
        connect(_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error, const QString &message) {
            qCDebug(lcVideo) << "cannot play" << _file << message;
            _settle(false);
        });
        // The promise is made only after the player exists, so the ready state can never be
        // reached without a player, which isPlaying and play depend on.
        _pending = std::make_unique<QPromise<bool>>();
        _pending->start();
        const QFuture<bool> answer = _pending->future();
        // The timer is tied to this object, and _settle ignores it when an answer already came;
        // the log line marks only a real timeout.
        QTimer::singleShot(prepareLimit, this, [this] {
            if (_pending)
                qCDebug(lcVideo) << "no answer from the media backend for" << _file;
            _settle(false);
        });
        _player->setSource(QUrl::fromLocalFile(_file));
        // Also resumes, with false, when release() runs first, because release settles the pending
        // answer.
        const bool ok = co_await answer;
        co_return ok;
    }

    State state() const override { return _state; }
    bool isPlaying() const override
    {
        return _state == State::ready && _player->playbackState() == QMediaPlayer::PlayingState;
    }

    void play() override
    {
        if (_state != State::ready)
            return;
        // After the end of the media, playing starts again from the beginning.
        if (_player->mediaStatus() == QMediaPlayer::EndOfMedia)
            _player->setPosition(0);
        _player->play();
    }

    void pause() override
    {
        if (_state == State::ready && _player->playbackState() == QMediaPlayer::PlayingState)
            _player->pause();
    }

    void release() override
    {
        if (_state == State::released)
            return;
        // Settling first lets an initialise() that is still waiting return false before the player
        // goes away.
        _settle(false);
        _state = State::released;
        if (_player) {
            // Disconnecting before stop keeps the lambdas above from reacting to the teardown.
            _player->disconnect(this);
            _player->stop();
            _player->setSource(QUrl());
            delete _player;
            _player = nullptr;
        }
        _frame = QImage();
        emit changed();
    }

    QImage frame() const override { return _frame; }

private:
    void _failInit()
    {
        _state = State::failed;
        emit changed();
    }

    // The one answer to initialise(); later calls do nothing.
    void _settle(bool ok)
    {
        if (!_pending)
            return;
        // Taking the promise out first makes any re-entrant call, such as one from signals raised
        // by stop(), return at the check above.
        const std::unique_ptr<QPromise<bool>> pending = std::move(_pending);
        _state = ok ? State::ready : State::failed;
        if (!ok && _player)
            _player->stop();
        pending->addResult(ok);
        pending->finish();
        emit changed();
    }

    QString _file;
    State _state = State::idle;
    QMediaPlayer *_player = nullptr;
    std::unique_ptr<QPromise<bool>> _pending;
    QImage _frame;
};

} // namespace

std::unique_ptr<VideoPlayer> createMediaVideoPlayer(const QString &file)
{
    chooseMediaBackend();
    return std::make_unique<MediaVideoPlayer>(file);
}
