/*
 * Lets coroutines wait on a timer or a task that a single cancel() can cut short. Each wait
 * registers a Waiter, held weakly by the scope. It is finished exactly once, either by its own
 * event or by cancel, and finishing resumes the suspended step.
 */
#include "share/cancel_scope.h"

#include <QTimer>

#include <utility>

std::shared_ptr<CancelScope::Waiter> CancelScope::_add()
{
    // Each new wait prunes entries that are gone or finished, so the list does not grow over many
    // waits.
    _waiters.remove_if([](const std::weak_ptr<Waiter> &w) {
        const std::shared_ptr<Waiter> waiter = w.lock();
        return !waiter || waiter->done;
    });
    auto waiter = std::make_shared<Waiter>();
    _waiters.push_back(waiter);
    return waiter;
}

void CancelScope::_finish(const std::shared_ptr<Waiter> &waiter, bool cancelled)
{
    // The timer and cancel() can both reach a waiter; only the first one counts.
    if (waiter->done)
        return;
    waiter->done = true;
    waiter->cancelled = cancelled;
    // If the step has not suspended yet, the handle is empty; await_ready then sees done and does
    // not suspend.
    if (std::coroutine_handle<> h = std::exchange(waiter->handle, {}))
        h.resume();
}

void CancelScope::cancel()
{
    // Resumed steps may begin new waits; those belong to whatever runs next.
    std::list<std::weak_ptr<Waiter>> waiting = std::exchange(_waiters, {});
    for (const std::weak_ptr<Waiter> &w : waiting) {
        if (const std::shared_ptr<Waiter> waiter = w.lock())
            _finish(waiter, true);
    }
}

QCoro::Task<bool> CancelScope::sleep(std::chrono::milliseconds pause)
{
    const std::shared_ptr<Waiter> waiter = _add();
    // Parented to _timers, so a timer still pending dies with the scope.
    auto *timer = new QTimer(&_timers);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, timer, [timer, w = std::weak_ptr<Waiter>(waiter)] {
        timer->deleteLater();
        if (const std::shared_ptr<Waiter> waiter = w.lock())
            _finish(waiter, false);
    });
    timer->start(pause);
    const bool ranOut = co_await Suspend{waiter};
    if (!ranOut)
        delete timer; // cancelled: the timer has not fired and never will
    co_return ranOut;
}
