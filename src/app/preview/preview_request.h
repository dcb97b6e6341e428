#pragma once

#include "platform/gui/photo_library.h"

#include <QCoro/QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

// One answer of the photo library that several widgets wait for: started once, kept with its
// result, handed to every page that shows the asset.
template<typename T> class PreviewRequest
{
public:
    using Result = std::optional<T>;
    using Ptr = std::shared_ptr<PreviewRequest>;

    // Starts waiting for `task`. The answer is dropped when nobody holds the request any more.
    static Ptr start(QCoro::Task<Result> task)
    {
        auto request = std::make_shared<PreviewRequest>();
        [](std::weak_ptr<PreviewRequest> weak, QCoro::Task<Result> pending) -> QCoro::Task<> {
            Result answer = co_await std::move(pending);
            if (const Ptr r = weak.lock())
                r->_finish(std::move(answer));
        }(request, std::move(task));
        return request;
    }

    // A request that has already finished with `result`.
    static Ptr ready(Result result)
    {
        auto request = std::make_shared<PreviewRequest>();
        request->_finish(std::move(result));
        return request;
    }

    bool isFinished() const { return _finished; }
    const Result &result() const { return _result; }

    // Calls `then` with the result once it is in (at once when it already is), unless `context`
    // has been destroyed by then.
    void whenFinished(QObject *context, std::function<void(const Result &)> then)
    {
        if (_finished) {
            then(_result);
            return;
        }
        _waiting.append({QPointer<QObject>(context), std::move(then)});
    }

private:
    void _finish(Result result)
    {
        _result = std::move(result);
        _finished = true;
        const auto waiting = std::exchange(_waiting, {});
        for (const auto &[context, then] : waiting) {
            if (context)
                then(_result);
        }
    }

    bool _finished = false;
    Result _result;
    QList<std::pair<QPointer<QObject>, std::function<void(const Result &)>>> _waiting;
};

// The large thumbnail and the full-resolution picture of an asset.
using ThumbRequest = PreviewRequest<PhotoThumbnail>::Ptr;
using ImageRequest = PreviewRequest<QImage>::Ptr;
