#pragma once

#include <QCoro/QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <memory>

// What lets a scripted seam hold its answers back: while held, wait() stays pending until
// release(); otherwise it is ready at once.
class ScriptedGate
{
public:
    void hold()
    {
        if (!_held) {
            _held = std::make_shared<QPromise<void>>();
            _held->start();
        }
    }
    void release()
    {
        if (_held) {
            _held->finish();
            _held.reset();
        }
    }
    QFuture<void> wait() const
    {
        if (!_held) {
            QPromise<void> done;
            done.start();
            done.finish();
            return done.future();
        }
        return _held->future();
    }

private:
    std::shared_ptr<QPromise<void>> _held;
};
