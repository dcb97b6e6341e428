#include "platform/wake_lock.h"

#include <QCoreApplication>
#include <QThread>

#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

namespace {

// The execution state set by one thread stays until that thread clears it or ends; a worker
// thread would keep the machine awake after the share or drop the request when it ends.
[[maybe_unused]] bool onUiThread()
{
    const QCoreApplication *app = QCoreApplication::instance();
    return !app || QThread::currentThread() == app->thread();
}

} // namespace

WindowsWakeLock::~WindowsWakeLock() { release(); }

void WindowsWakeLock::acquire(const QString &reason)
{
    Q_UNUSED(reason); // Windows keeps no reason for a thread's execution state.
    Q_ASSERT(onUiThread());
    if (_held)
        return;
    // The result is not examined: failure leaves nothing to undo, and ES_CONTINUOUS on release is
    // harmless either way.
    ::SetThreadExecutionState(ES_CONTINUOUS | ES_SYSTEM_REQUIRED | ES_DISPLAY_REQUIRED);
    _held = true;
}

void WindowsWakeLock::release()
{
    Q_ASSERT(onUiThread());
    if (!_held)
        return;
    ::SetThreadExecutionState(ES_CONTINUOUS);
    _held = false;
}

std::unique_ptr<WakeLock> createSystemWakeLock() { return std::make_unique<WindowsWakeLock>(); }
