#include "splice_pipe.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

namespace ventra {
namespace {

class LinuxSplicePipe final : public SplicePipe
{
public:
    LinuxSplicePipe(int read, int write, std::size_t capacity, bool pipeSignalIgnored)
        : _read(read)
        , _write(write)
        , _capacity(capacity)
        , _pipeSignalIgnored(pipeSignalIgnored)
    { }
    ~LinuxSplicePipe() override
    {
        ::close(_read);
        ::close(_write);
    }

    Result fill(int socket, std::size_t max, std::size_t &moved) override
    {
        const ssize_t n = ::splice(socket, nullptr, _write, nullptr, max, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        return settle(n, moved, true);
    }

    Result drain(int socket, std::size_t &moved) override
    {
        // Where the program ignores SIGPIPE (the relay, an application whose LAN server sends
        // files), two system calls per call are saved: the relay makes thousands per GiB.
        if (_pipeSignalIgnored) {
            const ssize_t n = ::splice(_read, nullptr, socket, nullptr, _held, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
            return settle(n, moved, false);
        }
        // splice has no MSG_NOSIGNAL: a receiver that left would raise SIGPIPE and end the whole
        // program. Blocked for this call, the signal the write raised is taken back at once.
        sigset_t pipeSignal;
        sigset_t previous;
        sigemptyset(&pipeSignal);
        sigaddset(&pipeSignal, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeSignal, &previous);
        const ssize_t n = ::splice(_read, nullptr, socket, nullptr, _held, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        const int error = errno;
        if (n < 0 && error == EPIPE && !sigismember(&previous, SIGPIPE)) {
            const timespec now{};
            sigtimedwait(&pipeSignal, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        errno = error;
        return settle(n, moved, false);
    }

    std::size_t held() const override { return _held; }
    std::size_t capacity() const override { return _capacity; }

private:
    Result settle(ssize_t n, std::size_t &moved, bool in)
    {
        if (n > 0) {
            moved = static_cast<std::size_t>(n);
            _held = in ? _held + moved : _held - moved;
            return Result::Moved;
        }
        if (n == 0)
            return in ? Result::End : Result::WouldBlock;
        if (errno == EAGAIN || errno == EINTR)
            return Result::WouldBlock;
        return Result::Failed;
    }

    int _read;
    int _write;
    std::size_t _capacity;
    bool _pipeSignalIgnored;
    std::size_t _held = 0;
};

} // namespace

std::unique_ptr<SplicePipe> SplicePipe::create()
{
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return nullptr;
    // A larger pipe moves more per call. Not larger still: pipe memory per user is capped
    // (pipe-user-pages-soft), and past the cap every new pipe shrinks to two pages.
    const int size = ::fcntl(fds[1], F_SETPIPE_SZ, 256 * 1024);
    const int capacity = size > 0 ? size : ::fcntl(fds[1], F_GETPIPE_SZ);
    // Read once per pipe, that is per download: a program does not start taking SIGPIPE again
    // in the middle of one.
    struct sigaction pipeAction = {};
    const bool ignored = ::sigaction(SIGPIPE, nullptr, &pipeAction) == 0 && pipeAction.sa_handler == SIG_IGN;
    return std::make_unique<LinuxSplicePipe>(fds[0], fds[1], capacity > 0 ? std::size_t(capacity) : 65536, ignored);
}

} // namespace ventra
