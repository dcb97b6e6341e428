#pragma once

#include <QCoro/QCoroTask>
#include <QObject>

#include <chrono>
#include <coroutine>
#include <exception>
#include <list>
#include <memory>
#include <optional>

// The waits of background steps that must end when their owner says so. cancel() resumes every
// step waiting through this scope at once, its wait answered "cancelled", so no step is left
// suspended on a timer or a result that will never come. Used from one thread.
class CancelScope
{
public:
    CancelScope() = default;
    ~CancelScope() { cancel(); }
    CancelScope(const CancelScope &) = delete;
    CancelScope &operator=(const CancelScope &) = delete;

    // Ends every wait begun so far; waits begun afterwards are not affected.
    void cancel();

    // True after the pause; false when cancelled first.
    QCoro::Task<bool> sleep(std::chrono::milliseconds pause);

    // The task's result, or nothing when cancelled first. A cancelled task runs on to its end
    // on its own; its result or failure is dropped.
    template<typename T> QCoro::Task<std::optional<T>> wait(QCoro::Task<T> task);

private:
    struct Waiter
    {
        std::coroutine_handle<> handle;
        bool done = false;
        bool cancelled = false;
    };

    // Suspends until the waiter is finished; answers whether it ran out rather than was cancelled.
    struct Suspend
    {
        std::shared_ptr<Waiter> waiter;
        bool await_ready() const noexcept { return waiter->done; }
        void await_suspend(std::coroutine_handle<> h) noexcept { waiter->handle = h; }
        bool await_resume() const noexcept { return !waiter->cancelled; }
    };

    std::shared_ptr<Waiter> _add();
    static void _finish(const std::shared_ptr<Waiter> &waiter, bool cancelled);

    template<typename T>
    static QCoro::Task<> _run(QCoro::Task<T> task, std::weak_ptr<Waiter> waiter,
                              std::shared_ptr<std::optional<T>> result, std::shared_ptr<std::exception_ptr> error);

    std::list<std::weak_ptr<Waiter>> _waiters;
    QObject _timers; // owns the pauses' timers, so none outlives the scope
};

template<typename T>
QCoro::Task<> CancelScope::_run(QCoro::Task<T> task, std::weak_ptr<Waiter> waiter,
                                std::shared_ptr<std::optional<T>> result, std::shared_ptr<std::exception_ptr> error)
{
    try {
        result->emplace(co_await std::move(task));
    } catch (...) {
        *error = std::current_exception(); // handed to the waiting step, if it still waits
    }
    if (const std::shared_ptr<Waiter> w = waiter.lock())
        _finish(w, false);
}

template<typename T> QCoro::Task<std::optional<T>> CancelScope::wait(QCoro::Task<T> task)
{
    const std::shared_ptr<Waiter> waiter = _add();
    auto result = std::make_shared<std::optional<T>>();
    auto error = std::make_shared<std::exception_ptr>();
    // Runs detached: it holds only shared state, never the scope or the waiting step.
    _run(std::move(task), waiter, result, error);
    if (!co_await Suspend{waiter})
        co_return std::nullopt;
    if (*error)
        std::rethrow_exception(*error);
    co_return std::move(*result);
}
