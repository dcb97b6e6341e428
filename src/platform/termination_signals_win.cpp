/*
 * On Windows, a console control handler posts a queued call to the most recently constructed
 * instance, which then emits requested on its own thread.
 */
#include "platform/termination_signals.h"

#include <QMetaObject>
#include <QPointer>

#include <windows.h>

namespace {
QPointer<TerminationSignals> g_target;

BOOL WINAPI onConsoleEvent(DWORD type)
{
    if (!g_target)
        return FALSE;
    // Ctrl+C gives 2 (SIGINT), and every other console event, such as closing the window, gives 15
    // (SIGTERM).
    const int sig = type == CTRL_C_EVENT ? 2 : 15;
    QMetaObject::invokeMethod(
        g_target.data(),
        [sig] {
            // The check runs again because the object may be gone by the time the queued call
            // runs.
            if (g_target)
                emit g_target->requested(sig);
        },
        Qt::QueuedConnection);
    // TRUE tells Windows the event is handled.
    return TRUE;
}
} // namespace

struct TerminationSignals::Impl
{ };

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
    , _impl(new Impl)
{
    g_target = this;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

TerminationSignals::~TerminationSignals()
{
    ::SetConsoleCtrlHandler(onConsoleEvent, FALSE);
    g_target.clear();
    delete _impl;
}
