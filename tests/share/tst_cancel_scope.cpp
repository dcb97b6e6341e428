/*
 * Tests CancelScope through small coroutines. Later hands over a result only when the test calls
 * give. waitFor and sleepFor copy what the scope's wait and sleep return into variables the test
 * owns, and the slots check those variables after cancelling, destroying or waiting.
 */
#include "share/cancel_scope.h"

#include <QCoro/QCoroTask>
#include <QTest>

#include <coroutine>
#include <stdexcept>

using namespace std::chrono_literals;

namespace {

// A result that comes only when the test hands it over.
class Later
{
public:
    QCoro::Task<int> value()
    {
        // Held always suspends and parks this coroutine's handle in _held, so value() has no
        // result until give resumes it.
        co_await Held{this};
        if (_fail)
            throw std::runtime_error("refused");
        co_return _value;
    }
    void give(int v, bool fail = false)
    {
        _value = v;
        _fail = fail;
        // exchange empties _held before resuming, so waiting() is false while the resumed
        // coroutine runs, and a give with nothing held only stores the value and the flag.
        if (std::coroutine_handle<> h = std::exchange(_held, {}))
            h.resume();
    }
    bool waiting() const { return bool(_held); }

private:
    struct Held
    {
        Later *later;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> h) noexcept { later->_held = h; }
        void await_resume() const noexcept { }
    };
    std::coroutine_handle<> _held;
    int _value = 0;
    bool _fail = false;
};

struct Outcome
{
    bool done = false;
    std::optional<int> value;
    bool threw = false;
};

// The slots expect an empty optional from wait after a cancel, the value once the task finishes,
// and the task's exception passed through.
QCoro::Task<> waitFor(CancelScope &scope, QCoro::Task<int> task, Outcome &out)
{
    try {
        out.value = co_await scope.wait(std::move(task));
    } catch (const std::runtime_error &) {
        out.threw = true;
    }
    out.done = true;
}

QCoro::Task<> sleepFor(CancelScope &scope, std::chrono::milliseconds pause, std::optional<bool> &ranOut)
{
    // The slots expect true when the pause runs its full length and false when the scope ends it
    // early.
    ranOut = co_await scope.sleep(pause);
}

} // namespace

class TestCancelScope : public QObject
{
    Q_OBJECT
private slots:
    void pauseRunsOut()
    {
        CancelScope scope;
        std::optional<bool> ranOut;
        sleepFor(scope, 10ms, ranOut);
        QVERIFY(!ranOut);
        QTRY_COMPARE(ranOut, std::optional<bool>(true));
    }

    // Cancelling answers every wait at once, and a wait begun afterwards is not affected.
    void cancelEndsWaitsAtOnce()
    {
        CancelScope scope;
        Later later;
        std::optional<bool> ranOut;
        Outcome out;
        sleepFor(scope, 1h, ranOut);
        waitFor(scope, later.value(), out);
        scope.cancel();
        // No event loop ran between cancel and these checks, so cancel itself must have answered
        // both waits.
        QCOMPARE(ranOut, std::optional<bool>(false));
        QVERIFY(out.done && !out.value && !out.threw);

        std::optional<bool> next;
        sleepFor(scope, 10ms, next);
        QTRY_COMPARE(next, std::optional<bool>(true));
        QVERIFY(later.waiting()); // the task itself runs on; its late result goes nowhere
        later.give(7);
    }

    void resultsAndFailuresReachTheWaiter()
    {
        CancelScope scope;
        Later later;
        Outcome out;
        waitFor(scope, later.value(), out);
        QVERIFY(!out.done);
        later.give(42);
        QVERIFY(out.done);
        QCOMPARE(out.value, std::optional<int>(42));

        Outcome failed;
        waitFor(scope, later.value(), failed);
        later.give(0, true);
        QVERIFY(failed.done && failed.threw);
    }

    void destructionCancels()
    {
        std::optional<bool> ranOut;
        {
            CancelScope scope;
            // The scope is destroyed with the one-hour sleep still pending, and that must answer
            // it with false before the block ends.
            sleepFor(scope, 1h, ranOut);
        }
        QCOMPARE(ranOut, std::optional<bool>(false));
    }
};

QTEST_GUILESS_MAIN(TestCancelScope)
#include "tst_cancel_scope.moc"
