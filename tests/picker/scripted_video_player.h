/*
 * A video player whose outcome a test picks in advance. Each player shares a Record with the test,
 * so plays, pauses, release and destruction can still be read after the player is gone.
 * initialise() either ends at once or, with Answer::hold, waits on a promise that the test settles
 * through Record::answer. ScriptedVideoPlayers hands out a factory that makes one player and one
 * Record per file asked for, and keeps the Records in creation order.
 */
#pragma once

#include "preview/video_player.h"

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QList>
#include <QPromise>

#include <memory>

// A player a test steers. What happens to each player is kept in its record, which outlives it;
// initialise() succeeds, fails, or waits until the test answers for it.
class ScriptedVideoPlayer : public VideoPlayer
{
public:
    enum class Answer { succeed, fail, hold };

    struct Record
    {
        QString file;
        int plays = 0;
        int pauses = 0;
        bool playing = false;
        bool released = false;
        bool destroyed = false;
        // Set only while an initialise() with Answer::hold is waiting; answer() settles it.
        std::shared_ptr<QPromise<bool>> held;

        // Answers a held initialisation.
        void answer(bool ok)
        {
            if (!held)
                return;
            // Moving the promise out empties held first, so a second answer() is a no-op instead
            // of settling the same promise twice.
            const auto promise = std::move(held);
            promise->addResult(ok);
            promise->finish();
        }
    };

    ScriptedVideoPlayer(std::shared_ptr<Record> record, Answer answer)
        : _record(std::move(record))
        , _answer(answer)
    { }
    ~ScriptedVideoPlayer() override { _record->destroyed = true; }

    // With succeed or fail the result is known at once; with hold the coroutine suspends on the
    // promise's future until the test calls Record::answer.
    QCoro::Task<bool> initialise() override
    {
        _state = State::preparing;
        bool ok = _answer == Answer::succeed;
        if (_answer == Answer::hold) {
            _record->held = std::make_shared<QPromise<bool>>();
            _record->held->start();
            const QFuture<bool> answer = _record->held->future();
            ok = co_await answer;
        }
        // A release() that arrives while the answer is awaited wins: the state stays released
        // whatever the answer is.
        if (_state != State::released)
            _state = ok ? State::ready : State::failed;
        co_return ok;
    }
    State state() const override { return _state; }
    bool isPlaying() const override { return _record->playing; }
    void play() override
    {
        ++_record->plays;
        _record->playing = true;
        // Playing makes a 32×18 magenta frame, so a test can tell a played frame from a thumbnail.
        _frame = QImage(32, 18, QImage::Format_RGB32);
        _frame.fill(Qt::magenta);
        emit changed();
        emit frameChanged();
    }
    void pause() override
    {
        ++_record->pauses;
        _record->playing = false;
        emit changed();
    }
    // release() emits no signal and leaves _frame as it is; it only marks the record and the
    // state.
    void release() override
    {
        _record->released = true;
        _record->playing = false;
        _state = State::released;
    }
    QImage frame() const override { return _frame; }

private:
    std::shared_ptr<Record> _record;
    Answer _answer;
    State _state = State::idle;
    QImage _frame;
};

// Makes the scripted players and keeps their records, in the order they were made.
struct ScriptedVideoPlayers
{
    ScriptedVideoPlayer::Answer answer = ScriptedVideoPlayer::Answer::succeed;
    QList<std::shared_ptr<ScriptedVideoPlayer::Record>> made;

    VideoPlayerFactory factory()
    {
        // The lambda captures this, so the ScriptedVideoPlayers must outlive every use of the
        // factory. It reads answer at each call, so changing answer affects only the players made
        // after the change.
        return [this](const QString &file) -> std::unique_ptr<VideoPlayer> {
            auto record = std::make_shared<ScriptedVideoPlayer::Record>();
            record->file = file;
            made.append(record);
            return std::make_unique<ScriptedVideoPlayer>(record, answer);
        };
    }
};
