/*
 * Implements the wake-up Signal and a link's life on one thread without locks. send queues a frame
 * and wakes the writer, writeLoop drains the queue in gathered writes, heartbeat pings and drops a
 * silent link, and kill tears it all down. The loops recheck dead after each suspension. kill sets
 * dead, closes the stream, cuts every LanStream and fulfils a pending flushed promise.
 */
#include "tunnel/relay_link.h"

#include "protocol/log.h"

#include <boost/asio/this_coro.hpp>
#include <boost/system/system_error.hpp>

namespace ventra {

namespace asio = boost::asio;
using boost::system::error_code;

asio::awaitable<void> Signal::wait()
{
    error_code ec;
    // The timer never expires, so only wake's cancel ends the wait. A wake with no waiter is not
    // remembered, so callers check their condition before waiting.
    _timer.expires_at(LinkClock::time_point::max());
    co_await _timer.async_wait(capture(ec));
}

void LanStream::cut()
{
    reset = true;
    error_code ignored;
    socket.close(ignored);
    signal.wake();
    if (upload)
        upload->signal.wake();
}

void RelayLink::send(std::string frame)
{
    if (dead)
        return;
    queue.push_back(std::move(frame));
    writerSignal.wake();
}

void RelayLink::kill()
{
    if (dead)
        return;
    dead = true;
    stream.close();
    writerSignal.wake();
    for (auto &[id, s] : streams)
        s->cut();
    streams.clear();
    if (flushed) {
        flushed->set_value();
        flushed = nullptr;
    }
}

asio::awaitable<void> RelayLink::writeLoop(std::shared_ptr<RelayLink> link)
{
    std::vector<std::string> batch;
    std::vector<asio::const_buffer> buffers;
    while (!link->dead) {
        if (link->queue.empty()) {
            if (link->closeWhenFlushed) {
                link->kill();
                break;
            }
            co_await link->writerSignal.wait();
            continue;
        }
        batch.clear();
        buffers.clear();
        std::size_t bytes = 0;
        // One gathered write for all that is queued, up to a few large Data frames.
        while (!link->queue.empty() && bytes < 1024 * 1024 && batch.size() < 256) {
            bytes += link->queue.front().size();
            batch.push_back(std::move(link->queue.front()));
            link->queue.pop_front();
        }
        for (const auto &b : batch)
            buffers.push_back(asio::buffer(b));
        try {
            co_await link->stream.writeAll(buffers);
        } catch (const boost::system::system_error &e) {
            if (!link->dead)
                logDebug({"relay link closed while writing: ", e.what()});
            link->kill();
        }
        for (auto &b : batch) {
            if (b.capacity() > maxControlPayload && link->spare.size() < 8)
                link->spare.push_back(std::move(b));
        }
    }
}

asio::awaitable<void> RelayLink::heartbeat(std::shared_ptr<RelayLink> link)
{
    asio::steady_timer timer(co_await asio::this_coro::executor);
    const auto every = std::chrono::seconds(link->welcome.heartbeatSeconds);
    while (!link->dead) {
        timer.expires_after(every);
        error_code ec;
        co_await timer.async_wait(capture(ec));
        if (link->dead)
            break;
        // Three beats without a word from the relay: the link is half open.
        if (LinkClock::now() - link->lastHeard > 3 * every) {
            logDebug({"no word from the relay for three heartbeats; the link is dropped"});
            link->kill();
            break;
        }
        link->send(encodeFrame(FrameType::Ping, 0, {}));
    }
}

} // namespace ventra
