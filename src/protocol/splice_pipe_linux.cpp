#include "protocol/splice_pipe.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <utility>

namespace ventra {
namespace {

// Every enlarged pipe of this process together. The system caps pipe memory per user
// (pipe-user-pages-soft, 64 MiB by default) and past the cap each new pipe drops to two pages,
// which would crawl; staying at half of it leaves room for another of our programs.
std::atomic<std::size_t> enlargedBytes{0};
constexpr std::size_t enlargedBudget = 32u << 20;

// A wider pipe means fewer calls and wake-ups per GiB: 1 MiB moves a relayed download about a
// quarter faster than 256 KiB on a two-core machine. The first downloads get the widest.
constexpr std::size_t wideLimit = 16u << 20;
constexpr std::size_t widePipe = 1u << 20;
constexpr std::size_t mediumPipe = 256u << 10;

// Reserves room for a pipe of `size` while the sum stays under `limit`.
bool reserve(std::size_t size, std::size_t limit)
{
    std::size_t used = enlargedBytes.load(std::memory_order_relaxed);
    while (used + size <= limit) {
        if (enlargedBytes.compare_exchange_weak(used, used + size, std::memory_order_relaxed))
            return true;
    }
    return false;
}

void release(std::size_t size) { enlargedBytes.fetch_sub(size, std::memory_order_relaxed); }

class LinuxSplicePipe final : public SplicePipe
{
public:
    LinuxSplicePipe(int read, int write, std::size_t capacity, std::size_t reserved, bool pipeSignalIgnored)
        : _read(read)
        , _write(write)
        , _capacity(capacity)
        , _reserved(reserved)
        , _pipeSignalIgnored(pipeSignalIgnored)
    { }
    ~LinuxSplicePipe() override
    {
        ::close(_read);
        ::close(_write);
        release(_reserved);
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
    std::size_t _reserved;
    bool _pipeSignalIgnored;
    std::size_t _held = 0;
};

} // namespace

std::unique_ptr<SplicePipe> SplicePipe::create()
{
    int fds[2];
    if (::pipe2(fds, O_NONBLOCK | O_CLOEXEC) != 0)
        return nullptr;
    std::size_t reserved = 0;
    int size = -1;
    for (const auto &[want, limit] : {std::pair{widePipe, wideLimit}, std::pair{mediumPipe, enlargedBudget}}) {
        if (!reserve(want, limit))
            continue;
        size = ::fcntl(fds[1], F_SETPIPE_SZ, int(want));
        if (size > 0) {
            reserved = want;
            break;
        }
        // Refused (a lower pipe-max-size, the user's cap reached): try narrower, else the default.
        release(want);
    }
    if (size <= 0)
        size = ::fcntl(fds[1], F_GETPIPE_SZ);
    // Read once per pipe, that is per download: a program does not start taking SIGPIPE again
    // in the middle of one.
    struct sigaction pipeAction = {};
    const bool ignored = ::sigaction(SIGPIPE, nullptr, &pipeAction) == 0 && pipeAction.sa_handler == SIG_IGN;
    return std::make_unique<LinuxSplicePipe>(fds[0], fds[1], size > 0 ? std::size_t(size) : 65536, reserved, ignored);
}

} // namespace ventra
