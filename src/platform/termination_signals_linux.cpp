/*
 * A self-pipe on Linux. The signal handler writes the signal number as one byte into a socket
 * pair, and a QSocketNotifier on the read end emits requested from the event loop. The pair is
 * global and created once, so later instances reuse it.
 */
#include "platform/termination_signals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {
int g_pipe[2] = {-1, -1};

extern "C" void onSignal(int sig)
{
    const char c = static_cast<char>(sig);
    // write may be called from a signal handler. The write end is non-blocking, so a full buffer
    // loses the byte instead of stalling the handler.
    [[maybe_unused]] const auto n = ::write(g_pipe[1], &c, 1);
}
} // namespace

struct TerminationSignals::Impl
{
    QSocketNotifier *notifier = nullptr;
};

TerminationSignals::TerminationSignals(QObject *parent)
    : QObject(parent)
    , _impl(new Impl)
{
    if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) == 0) {
        ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
    }
    // When the pair could not be made, no notifier exists and no handlers are installed.
    if (g_pipe[0] < 0)
        return;
    _impl->notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
    connect(_impl->notifier, &QSocketNotifier::activated, this, [this] {
        char c = 0;
        if (::read(g_pipe[0], &c, 1) == 1)
            emit requested(static_cast<int>(c));
    });
    struct sigaction sa = {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    // SA_RESTART restarts system calls the signal interrupted instead of failing them with EINTR.
    sa.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &sa, nullptr);
    ::sigaction(SIGTERM, &sa, nullptr);
}

// Default handling comes back, and the socket pair stays open for the next instance.
TerminationSignals::~TerminationSignals()
{
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
    delete _impl;
}
