#pragma once

#include <QCoreApplication>
#include <QTimer>
#include <QtTest/QTest>

#include <memory>

namespace test_tools {

// True once the event loop has handled everything queued before the call: a repaint's deferred
// requests, answers released to coroutines, queued signals. A check that nothing happened after
// that point then looks at the settled state, not at a guessed moment.
inline bool queuedWorkDone(int timeoutMs = 5000)
{
    const auto reached = std::make_shared<bool>(false);
    QTimer::singleShot(0, QCoreApplication::instance(), [reached] { *reached = true; });
    return QTest::qWaitFor([&] { return *reached; }, timeoutMs);
}

} // namespace test_tools
