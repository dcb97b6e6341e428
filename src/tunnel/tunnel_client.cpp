#include "tunnel_client.h"

#include "byte_pump.h"
#include "byte_stream.h"
#include "connection_sink.h"
#include "host_lookup.h"
#include "log.h"
#include "relay_route.h"
#include "secure_random.h"
#include "share_secrets.h"
#include "socket_handoff.h"
#include "tunnel_frame.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#ifndef VENTRA_NO_TLS
#include "tls_client.h"
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <deque>
#include <future>
#include <limits>
#include <map>
#include <mutex>

namespace ventra {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

constexpr auto connectTimeout = std::chrono::seconds(10);
// Bodies from this size get a connection of their own; smaller ones are sooner in frames.
constexpr std::uint64_t attachMinimum = 1024 * 1024;
constexpr auto headTimeout = std::chrono::seconds(30);
constexpr auto stopGrace = std::chrono::milliseconds(300);
constexpr int maxLocalStreams = 256;
constexpr auto lookupPollFirst = std::chrono::milliseconds(1);
constexpr auto lookupPollMost = std::chrono::milliseconds(50);

asio::redirect_error_t<asio::use_awaitable_t<>> capture(error_code &ec)
{
    return asio::redirect_error(use_awaitable, ec);
}

// The body a GET will have, as far as the item list tells: 0 when it cannot say (the page, an
// item it does not know, several ranges), and the LAN server's answer then decides.
std::uint64_t expectedBody(const RelayedRequest &request, const ItemSizes &sizes, std::int64_t allBytes)
{
    std::int64_t size = 0;
    if (request.path == "all.zip") {
        size = allBytes;
    } else if (request.path.rfind("f/", 0) == 0) {
        const std::string_view rest = std::string_view(request.path).substr(2);
        const auto id = parseDecimal(rest.substr(0, rest.find('/')));
        const auto found = id ? sizes.find(static_cast<std::int64_t>(*id)) : sizes.end();
        if (found != sizes.end())
            size = found->second;
    }
    if (size <= 0)
        return 0;
    const auto range =
        std::find_if(request.headers.begin(), request.headers.end(), [](const auto &h) { return h.first == "range"; });
    if (range == request.headers.end())
        return static_cast<std::uint64_t>(size);
    std::string_view ranges = range->second;
    if (ranges.rfind("bytes=", 0) != 0 || ranges.find(',') != std::string_view::npos)
        return 0;
    ranges.remove_prefix(6);
    const std::size_t dash = ranges.find('-');
    if (dash == std::string_view::npos)
        return 0;
    const auto whole = static_cast<std::uint64_t>(size);
    const auto first = parseDecimal(ranges.substr(0, dash));
    const auto last = parseDecimal(ranges.substr(dash + 1));
    if (!first)
        return last ? std::min(*last, whole) : 0;
    if (*first >= whole || (last && *last < *first))
        return 0;
    return (last ? std::min(*last, whole - 1) : whole - 1) - *first + 1;
}

// A switch for tests: the library then behaves as one that cannot hand requests over.
bool handOffDisabled()
{
    static const bool disabled = [] {
        const char *value = std::getenv("VENTRA_TEST_NO_HANDOFF");
        return value && *value && std::string_view(value) != "0";
    }();
    return disabled;
}

// Waits until woken by cancel(); a plain condition for one coroutine on one thread.
struct Signal
{
    explicit Signal(asio::io_context &io)
        : timer(io, Clock::time_point::max())
    { }
    awaitable<void> wait()
    {
        error_code ec;
        timer.expires_at(Clock::time_point::max());
        co_await timer.async_wait(capture(ec));
    }
    void wake() { timer.cancel(); }
    asio::steady_timer timer;
};

} // namespace

struct LanStream
{
    LanStream(asio::io_context &io, std::uint32_t id)
        : id(id)
        , socket(io)
        , signal(io)
    { }
    std::uint32_t id;
    tcp::socket socket;
    Signal signal;
    std::uint64_t credit = 0;
    bool reset = false;
};

struct Link
{
    Link(asio::io_context &io, ByteStream stream)
        : stream(std::move(stream))
        , writerSignal(io)
    { }
    ByteStream stream;
    std::string host; // the relay's name as connected to, for the TLS check of body connections
    FrameReader reader{maxControlPayload};
    std::deque<std::string> queue;
    std::vector<std::string> spare; // written Data frames, reused so big buffers are not cleared again
    Signal writerSignal;
    std::map<std::uint32_t, std::shared_ptr<LanStream>> streams;
    Welcome welcome;
    Clock::time_point lastHeard = Clock::now();
    bool dead = false;
    bool leaving = false; // its relay drains; no reading in serve() any more
    bool movedSent = false;
    bool closeWhenFlushed = false;
    std::promise<void> *flushed = nullptr;

    void send(std::string frame)
    {
        if (dead)
            return;
        queue.push_back(std::move(frame));
        writerSignal.wake();
    }
    void kill()
    {
        if (dead)
            return;
        dead = true;
        stream.close();
        writerSignal.wake();
        for (auto &[id, s] : streams) {
            s->reset = true;
            error_code ignored;
            s->socket.close(ignored);
            s->signal.wake();
        }
        streams.clear();
        if (flushed) {
            flushed->set_value();
            flushed = nullptr;
        }
    }
};

class TunnelClient::Core : public std::enable_shared_from_this<TunnelClient::Core>
{
public:
    Core(asio::io_context &io, Options options)
        : _io(io)
        , _options(std::move(options))
        , _retry(io)
        , _route(_options.tunnel)
    { }

    awaitable<void> run()
    {
        auto self = shared_from_this();
        if (_options.secret.empty())
            _options.secret = ShareSecrets(ShareSecrets::defaultFile()).forCode(_options.shareCode);
        int failures = 0;
        while (!_stopping) {
            _host = _route.host();
            _port = _route.port();
            const bool registered = co_await connectOnce();
            if (_stopping)
                break;
            // Straight on to the node a draining relay named, or to the cluster's next node
            // while one is left untried; back off only when every node failed.
            if (std::exchange(_moveNow, false) || (!registered && _route.failed()))
                continue;
            failures = registered ? 0 : failures + 1;
            // First again at once, then doubling to about 30 s; jitter spreads a crowd of shares
            // that lost the same relay.
            const double base = std::min(30.0, 0.25 * double(1 << std::min(failures, 8)));
            unsigned char r = 128;
            fillRandom(&r, 1);
            const double delay = registered ? 0.05 + base * r / 2550.0 : base * (0.6 + 0.4 * r / 255.0);
            logDebug({"next connection to the relay in ", std::to_string(static_cast<long>(delay * 1000)), " ms"});
            _retry.expires_after(std::chrono::milliseconds(static_cast<long>(delay * 1000)));
            error_code ec;
            co_await _retry.async_wait(capture(ec));
        }
    }

    void stop(std::promise<void> *flushed)
    {
        _stopping = true;
        _retry.cancel();
        for (const auto &old : _leaving) {
            old->closeWhenFlushed = true;
            old->send(encodeFrame(FrameType::GoAway, 0, encodeGoAway("stopped")));
        }
        if (_link && !_link->dead && !_link->welcome.publicCode.empty()) {
            _link->flushed = flushed;
            _link->closeWhenFlushed = true;
            _link->send(encodeFrame(FrameType::GoAway, 0, encodeGoAway("stopped")));
        } else {
            if (_link)
                _link->kill();
            flushed->set_value();
        }
    }

    void update(ShareSummary summary, std::uint16_t lanPort, ItemSizes sizes)
    {
        _options.summary = std::move(summary);
        _options.lanPort = lanPort;
        _options.sizes = std::move(sizes);
        if (_link && !_link->dead && !_link->welcome.publicCode.empty())
            _link->send(encodeFrame(FrameType::Update, 0, encodeUpdate(currentSummary())));
    }

    std::string publicCode() const
    {
        std::lock_guard guard(_codeLock);
        return _publicCode;
    }

    LinkStatus linkStatus() const
    {
        std::lock_guard guard(_codeLock);
        return _status;
    }

private:
    ShareSummary currentSummary() const
    {
        ShareSummary s = _options.summary;
        s.serving = _options.lanPort != 0;
        return s;
    }

    // The relay's addresses, looked up again for every connection. A lookup in progress is
    // polled, never waited on, so a stop does not hang on a DNS server that does not answer.
    awaitable<std::vector<tcp::endpoint>> resolve()
    {
        std::vector<tcp::endpoint> out;
        error_code ec;
        const auto address = asio::ip::make_address(_host, ec);
        if (!ec) {
            unsigned long port = 0;
            for (const char c : _port)
                port = c >= '0' && c <= '9' && port < 65536 ? port * 10 + static_cast<unsigned long>(c - '0') : 65536;
            if (port > 0 && port < 65536)
                out.emplace_back(address, static_cast<std::uint16_t>(port));
            co_return out;
        }
        HostLookup lookup(_host, _port);
        asio::steady_timer timer(_io);
        auto pause = lookupPollFirst;
        while (!_stopping && lookup.poll() == HostLookup::State::Pending) {
            timer.expires_after(pause);
            co_await timer.async_wait(capture(ec));
            pause = std::min<std::chrono::milliseconds>(pause * 2, lookupPollMost);
        }
        if (!_stopping)
            out = lookup.endpoints();
        co_return out;
    }

    // One connection from the first byte to its end, and what it says about the link.
    awaitable<bool> connectOnce()
    {
        _why.clear();
        const bool registered = co_await attempt();
        // A hello again as version 1 is part of the same attempt, not a failure.
        if (!_stopping && !registered && _why != retrying) {
            std::lock_guard guard(_codeLock);
            _status.registered = false;
            _status.reason = _why.empty() ? "no-answer" : _why;
            _status.address = _host + ":" + _port;
            ++_status.failures;
        } else if (!_stopping && registered) {
            std::lock_guard guard(_codeLock);
            _status.registered = false;
        }
        co_return registered;
    }

    // True when it got as far as registering.
    awaitable<bool> attempt()
    {
        const auto endpoints = co_await resolve();
        if (_stopping)
            co_return false;
        if (endpoints.empty()) {
            logDebug({"the relay host ", _host, " has no address"});
            _why = "resolve";
            co_return false;
        }
#ifndef VENTRA_NO_TLS
        // Plain TCP only to a relay that never answered the TLS attempt in TLS, and never
        // once this relay has spoken TLS: a certificate we cannot trust is no reason to send the
        // share's secret in the clear.
        bool refused = false;
        auto link = co_await open(endpoints, true, refused);
        if (!link && refused && !_tlsSeen)
            link = co_await open(endpoints, false, refused);
#else
        // Built without TLS: plain TCP only, for relays on a LAN or on loopback.
        bool refused = false;
        auto link = co_await open(endpoints, false, refused);
#endif
        if (!link)
            co_return false;
        co_return co_await serve(link);
    }

    // host: the name the TLS certificate must carry; the current relay's when empty.
    awaitable<std::shared_ptr<Link>> open(const std::vector<tcp::endpoint> &endpoints, bool secure, bool &refused,
                                          std::string host = {})
    {
        refused = false;
        if (host.empty())
            host = _host;
#ifndef VENTRA_NO_TLS
        auto link = secure ? std::make_shared<Link>(_io, tlsClientStream(_io))
                           : std::make_shared<Link>(_io, ByteStream(tcp::socket(_io)));
#else
        (void)secure;
        auto link = std::make_shared<Link>(_io, ByteStream(tcp::socket(_io)));
#endif
        // Connecting and the TLS handshake together must finish in time.
        auto deadline = std::make_shared<asio::steady_timer>(_io);
        deadline->expires_after(connectTimeout);
        deadline->async_wait([link, deadline](error_code ec) {
            if (!ec)
                link->kill();
        });
        error_code ec;
        bool answered = false;
        co_await asio::async_connect(link->stream.socket(), endpoints, capture(ec));
        if (!ec && !link->dead) {
            link->stream.socket().set_option(tcp::no_delay(true), ec);
            ec = {};
#ifndef VENTRA_NO_TLS
            if (link->stream.secure()) {
                const TlsOutcome tls = co_await tlsClientHandshake(link->stream, host);
                ec = tls.error;
                answered = tls.answered;
                if (tls.answered)
                    _tlsSeen = true;
                // Closed or silent without a byte of TLS: a relay without a certificate.
                refused = ec && !tls.answered && !_stopping;
            }
#endif
        }
        deadline->cancel();
        if (ec || link->dead || _stopping) {
            if (!_stopping)
                logDebug({"no link to the relay at ", host, ":", _port, secure ? " over TLS: " : ": ",
                          ec ? ec.message() : std::string("timed out")});
            if (answered && ec)
                _why = "certificate";
            else if (ec == asio::error::connection_refused)
                _why = "refused";
            else
                _why = "no-answer";
            link->kill();
            co_return nullptr;
        }
        link->host = host;
        co_return link;
    }

    awaitable<bool> serve(std::shared_ptr<Link> link)
    {
        auto self = shared_from_this();
        _link = link;
        _why.clear(); // connected: what a TLS attempt before met no longer counts
        Hello hello;
        hello.version = _helloVersion;
        hello.secret = _options.secret;
        hello.shareCode = _options.shareCode;
        const ShareSummary summary = currentSummary();
        hello.device = summary.device;
        hello.items = summary.items;
        hello.bytes = summary.bytes;
        hello.serving = summary.serving;
        hello.attach = true;
        hello.raw = canHandOverSockets() && !handOffDisabled();
        link->send(encodeFrame(FrameType::Hello, 0, encodeHello(hello)));
        asio::co_spawn(_io, writer(link), asio::detached);

        // Registration must finish in time; after it the heartbeat watches the link.
        asio::steady_timer handshake(_io);
        handshake.expires_after(connectTimeout);
        handshake.async_wait([link](error_code ec) {
            if (!ec && link->welcome.publicCode.empty())
                link->kill();
        });
        bool registered = false;
        std::vector<char> buffer(64 * 1024);
        while (!link->dead && !link->leaving) {
            std::size_t n = 0;
            try {
                n = co_await link->stream.readSome(asio::buffer(buffer));
            } catch (const boost::system::system_error &e) {
                if (!link->dead)
                    logDebug({"relay link closed while reading: ", e.what()});
                link->kill();
                break;
            }
            link->lastHeard = Clock::now();
            std::size_t used = 0;
            while (used < n && !link->dead) {
                used += link->reader.feed(buffer.data() + used, n - used);
                Frame frame;
                for (;;) {
                    const auto status = link->reader.next(frame);
                    if (status == FrameReader::Status::Error) {
                        if (!registered)
                            _why = "protocol";
                        link->kill();
                        break;
                    }
                    if (status == FrameReader::Status::NeedMore)
                        break;
                    if (!handle(link, std::move(frame), registered)) {
                        if (!registered && _why.empty())
                            _why = "protocol";
                        link->kill();
                    }
                    if (link->dead)
                        break;
                }
            }
        }
        handshake.cancel();
        if (_link == link)
            _link.reset();
        if (link->leaving && !link->dead) {
            _leaving.push_back(link);
            asio::co_spawn(_io, finish(link, std::move(buffer)), asio::detached);
        }
        co_return registered;
    }

    // A link its relay is draining: the running downloads go on here while the share registers
    // on another node; the relay closes it after the last one.
    awaitable<void> finish(std::shared_ptr<Link> link, std::vector<char> buffer)
    {
        auto self = shared_from_this();
        bool registered = true;
        while (!link->dead) {
            std::size_t n = 0;
            try {
                n = co_await link->stream.readSome(asio::buffer(buffer));
            } catch (const boost::system::system_error &e) {
                if (!link->dead)
                    logDebug({"draining relay link closed while reading: ", e.what()});
                link->kill();
                break;
            }
            link->lastHeard = Clock::now();
            for (std::size_t used = 0; used < n && !link->dead;) {
                used += link->reader.feed(buffer.data() + used, n - used);
                Frame frame;
                auto status = FrameReader::Status::NeedMore;
                while (!link->dead && (status = link->reader.next(frame)) != FrameReader::Status::NeedMore) {
                    if (status == FrameReader::Status::Error || !handle(link, std::move(frame), registered))
                        link->kill();
                }
            }
        }
        std::erase(_leaving, link);
    }

    bool handle(const std::shared_ptr<Link> &link, Frame frame, bool &registered)
    {
        if (!registered) {
            if (frame.type == FrameType::GoAway) {
                const std::string reason = decodeGoAway(frame.payload);
                if (reason == "version" && _helloVersion > oldestProtocolVersion) {
                    // A relay of the first release: say hello as one.
                    _helloVersion = oldestProtocolVersion;
                    _moveNow = true;
                    _why = retrying;
                } else if (const std::string to = goAwayTarget(frame.payload); reason == "draining" && !to.empty()) {
                    _route.moveTo(to);
                    _moveNow = true;
                    _why = "draining";
                } else {
                    logWarn({"the relay turned the share away"});
                    // Not even our oldest hello: the relay is of a later protocol.
                    _why = reason == "version"                     ? "version-new"
                        : reason == "draining" || reason == "full" ? reason
                                                                   : std::string("turned-away");
                }
                return false;
            }
            if (frame.type != FrameType::Welcome)
                return false;
            auto welcome = decodeWelcome(frame.payload);
            if (!welcome || welcome->version < oldestProtocolVersion || welcome->version > _helloVersion) {
                logWarn({"the relay's welcome is unreadable or of another protocol version"});
                _why = !welcome ? "protocol" : welcome->version < oldestProtocolVersion ? "version-old" : "version-new";
                return false;
            }
            logInfo({"registered with the relay at ", _host, ":", _port});
            link->welcome = *welcome;
            registered = true;
            {
                std::lock_guard guard(_codeLock);
                _publicCode = welcome->publicCode;
                _status.registered = true;
                _status.version = welcome->version;
                _status.reason.clear();
                _status.address = _host + ":" + _port;
            }
            _route.registered();
            _route.learned(welcome->nodes);
            // Registered here: the links of a draining relay take no new downloads now.
            for (const auto &old : _leaving) {
                if (old != link && !old->dead && !std::exchange(old->movedSent, true))
                    old->send(encodeFrame(FrameType::GoAway, 0, encodeGoAway("moved")));
            }
            link->reader.setMaxPayload(maxControlPayload);
            asio::co_spawn(_io, heartbeat(link), asio::detached);
            return true;
        }
        switch (frame.type) {
        case FrameType::Ping:
            if (frame.payload.size() > 8)
                return false;
            link->send(encodeFrame(FrameType::Pong, 0, frame.payload));
            return true;
        case FrameType::Pong: return true;
        case FrameType::GoAway:
            // Version 2: the relay is draining. Its running downloads finish on this link while
            // the share registers at the node it named (or the next of the cluster).
            if (link->welcome.version >= 2 && decodeGoAway(frame.payload) == "draining") {
                if (!link->leaving) {
                    if (const std::string to = goAwayTarget(frame.payload); !to.empty())
                        _route.moveTo(to);
                    else
                        _route.failed();
                    link->leaving = true;
                    _moveNow = true;
                }
                return true;
            }
            return false;
        case FrameType::Open: {
            if (link->streams.count(frame.stream))
                return false;
            auto request = decodeRequest(frame.payload);
            if (!request || _options.lanPort == 0 || int(link->streams.size()) >= maxLocalStreams) {
                link->send(encodeFrame(FrameType::Reset, frame.stream, {}));
                return true;
            }
            auto stream = std::make_shared<LanStream>(_io, frame.stream);
            stream->credit = link->welcome.window;
            link->streams.emplace(frame.stream, stream);
            asio::co_spawn(_io, pass(link, stream, std::move(*request), _options.lanPort), asio::detached);
            return true;
        }
        case FrameType::Window: {
            const std::uint32_t credit = decodeWindow(frame.payload);
            if (credit == 0)
                return false;
            const auto found = link->streams.find(frame.stream);
            if (found != link->streams.end()) {
                found->second->credit += credit;
                found->second->signal.wake();
            }
            return true;
        }
        case FrameType::Reset: {
            const auto found = link->streams.find(frame.stream);
            if (found != link->streams.end()) {
                found->second->reset = true;
                error_code ignored;
                found->second->socket.close(ignored);
                found->second->signal.wake();
                link->streams.erase(found);
            }
            return true;
        }
        default: return false; // frames only the relay may receive
        }
    }

    awaitable<void> writer(std::shared_ptr<Link> link)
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

    awaitable<void> heartbeat(std::shared_ptr<Link> link)
    {
        asio::steady_timer timer(_io);
        const auto every = std::chrono::seconds(link->welcome.heartbeatSeconds);
        while (!link->dead) {
            timer.expires_after(every);
            error_code ec;
            co_await timer.async_wait(capture(ec));
            if (link->dead)
                break;
            // Three beats without a word from the relay: the link is half open.
            if (Clock::now() - link->lastHeard > 3 * every) {
                logDebug({"no word from the relay for three heartbeats; the link is dropped"});
                link->kill();
                break;
            }
            link->send(encodeFrame(FrameType::Ping, 0, {}));
        }
    }

    // A connection of its own for one large body, to the relay the link is on: no frames and no
    // credit, TCP's flow control instead, and the relay forwards it without copying. Nothing when
    // the relay does not take it in time; the body then goes in frames.
    awaitable<std::optional<ByteStream>> attachBody(const std::shared_ptr<Link> &link, std::uint32_t id,
                                                    const std::string &token)
    {
        error_code ec;
        const tcp::endpoint relay = link->stream.socket().remote_endpoint(ec);
        if (ec)
            co_return std::nullopt;
        bool refused = false;
        const std::vector<tcp::endpoint> endpoints(1, relay);
        const auto carrier = co_await open(endpoints, link->stream.secure(), refused, link->host);
        if (!carrier)
            co_return std::nullopt;
        asio::steady_timer deadline(_io);
        deadline.expires_after(connectTimeout);
        deadline.async_wait([carrier](error_code e) {
            if (!e)
                carrier->kill();
        });
        std::string answer(frameHeaderSize, '\0');
        try {
            co_await carrier->stream.writeAll(asio::buffer(encodeFrame(FrameType::Attach, id, token)));
            std::size_t got = 0;
            while (got < answer.size())
                got += co_await carrier->stream.readSome(asio::buffer(answer.data() + got, answer.size() - got));
        } catch (const boost::system::system_error &e) {
            logDebug({"the relay did not take a body connection: ", e.what()});
            carrier->kill();
            co_return std::nullopt;
        }
        deadline.cancel();
        if (carrier->dead || answer != encodeFrame(FrameType::Attach, id, {})) {
            carrier->kill();
            co_return std::nullopt;
        }
        co_return std::move(carrier->stream);
    }

    // The body as the LAN server sends it, bytes the head's read took first.
    awaitable<bool> sendAttached(ByteStream &body, const std::shared_ptr<LanStream> &stream,
                                 boost::beast::flat_buffer &buffer, std::uint64_t length)
    {
        std::uint64_t sent = 0;
        bool open = true;
        if (buffer.size() > 0) {
            const std::size_t early = std::min<std::uint64_t>(buffer.size(), length);
            try {
                co_await body.writeAll(asio::buffer(buffer.data().data(), early));
                sent = early;
            } catch (const boost::system::system_error &) {
                open = false;
            }
        }
        if (open && sent < length && !stream->reset)
            sent += co_await pumpBytes(stream->socket, body, length - sent);
        // Closing ends the body; one cut short leaves the receiver a short download, never a wrong one.
        body.close();
        co_return sent == length && !stream->reset;
    }

    // One relayed request, answered by the share's own LAN server.
    awaitable<void> pass(std::shared_ptr<Link> link, std::shared_ptr<LanStream> stream, RelayedRequest request,
                         std::uint16_t port)
    {
        auto self = shared_from_this();
        const bool ok = co_await passInner(link, stream, request, port);
        if (!ok && !stream->reset && !link->dead)
            link->send(encodeFrame(FrameType::Reset, stream->id, {}));
        error_code ignored;
        stream->socket.close(ignored);
        const auto found = link->streams.find(stream->id);
        if (found != link->streams.end() && found->second == stream)
            link->streams.erase(found);
    }

    // A large GET may go to the application's LAN server with its connection to the relay: the
    // server then writes its whole answer to the relay itself and no byte of it passes here.
    bool handOverWanted(const std::shared_ptr<Link> &link, const RelayedRequest &request) const
    {
        return request.method == "GET" && !request.token.empty() && link->welcome.attach && link->welcome.raw
            && !link->stream.secure() && canHandOverSockets() && hasConnectionSink()
            && expectedBody(request, _options.sizes, _options.summary.bytes) >= attachMinimum;
    }

    awaitable<bool> passInner(const std::shared_ptr<Link> &link, const std::shared_ptr<LanStream> &stream,
                              const RelayedRequest &request, std::uint16_t port)
    {
        std::optional<ByteStream> attached;
        const bool handOver = handOverWanted(link, request);
        if (handOver) {
            attached = co_await attachBody(link, stream->id, request.token);
            if (stream->reset || link->dead)
                co_return false;
            if (attached && handOverSocket(attached->socket(), lanRequestText(_options.shareCode, request))) {
                // Closed, not shut down: the application's descriptor carries the connection on.
                error_code ignored;
                attached->socket().close(ignored);
                ResponseHead raw;
                raw.raw = true;
                link->send(encodeFrame(FrameType::Response, stream->id, encodeResponseHead(raw)));
                co_return true;
            }
            // Not taken: the body still goes on this connection, answered through the LAN address.
        }
        error_code ec;
        co_await stream->socket.async_connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), capture(ec));
        if (ec || stream->reset)
            co_return false;
        stream->socket.set_option(tcp::no_delay(true), ec);
        const std::string text = lanRequestText(_options.shareCode, request);
        co_await asio::async_write(stream->socket, asio::buffer(text), capture(ec));
        if (ec || stream->reset)
            co_return false;

        asio::steady_timer headDeadline(_io);
        headDeadline.expires_after(headTimeout);
        headDeadline.async_wait([stream](error_code e) {
            if (!e) {
                error_code ignored;
                stream->socket.close(ignored);
            }
        });
        boost::beast::flat_buffer buffer;
        http::response_parser<http::buffer_body> parser;
        parser.header_limit(16 * 1024);
        parser.body_limit(std::numeric_limits<std::uint64_t>::max());
        if (request.method == "HEAD")
            parser.skip(true);
        co_await http::async_read_header(stream->socket, buffer, parser, capture(ec));
        headDeadline.cancel();
        if (ec || stream->reset || link->dead)
            co_return false;

        auto relayed = relayedResponseHead(static_cast<int>(parser.get().result_int()), headerList(parser.get()),
                                           parser.chunked());
        if (!relayed)
            co_return false;
        ResponseHead &head = *relayed;
        const bool sized = !parser.is_done() && !parser.chunked() && parser.content_length();
        if (sized && !handOver && !request.token.empty() && link->welcome.attach
            && *parser.content_length() >= attachMinimum)
            attached = co_await attachBody(link, stream->id, request.token);
        if (sized && attached) {
            head.attached = true;
            link->send(encodeFrame(FrameType::Response, stream->id, encodeResponseHead(head)));
            co_return co_await sendAttached(*attached, stream, buffer, *parser.content_length());
        }
        link->send(encodeFrame(FrameType::Response, stream->id, encodeResponseHead(head)));

        const std::size_t frameLimit = std::clamp<std::size_t>(link->welcome.frame, 1024, maxDataPayload);
        if (!parser.is_done() && !parser.chunked() && parser.content_length()) {
            // A body of known length: read it straight from the socket into the frame that
            // carries it, as much as credit and frame size allow, leaving Beast out of the loop.
            std::uint64_t remaining = *parser.content_length();
            while (remaining > 0) {
                while (stream->credit == 0 && !stream->reset && !link->dead)
                    co_await stream->signal.wait();
                if (stream->reset || link->dead)
                    co_return false;
                const std::size_t want = std::min<std::uint64_t>({stream->credit, frameLimit, remaining});
                std::string frame;
                if (!link->spare.empty()) {
                    frame = std::move(link->spare.back());
                    link->spare.pop_back();
                }
                frame.resize(frameHeaderSize + want);
                std::size_t got = 0;
                if (buffer.size() > 0) {
                    got = asio::buffer_copy(asio::buffer(frame.data() + frameHeaderSize, want), buffer.data());
                    buffer.consume(got);
                } else {
                    got = co_await stream->socket.async_read_some(asio::buffer(frame.data() + frameHeaderSize, want),
                                                                  capture(ec));
                }
                if (ec || stream->reset || link->dead)
                    co_return false; // a short body stays short: the relay resets the receiver
                frame.resize(frameHeaderSize + got);
                writeFrameHeader(frame.data(), FrameType::Data, stream->id, static_cast<std::uint32_t>(got));
                stream->credit -= got;
                remaining -= got;
                link->send(std::move(frame));
            }
            link->send(encodeFrame(FrameType::End, stream->id, {}));
            co_return true;
        }

        // Chunked or close-delimited bodies (small pages) go through the parser.
        std::vector<char> piece(frameLimit);
        while (!parser.is_done()) {
            while (stream->credit == 0 && !stream->reset && !link->dead)
                co_await stream->signal.wait();
            if (stream->reset || link->dead)
                co_return false;
            const std::size_t want = std::min<std::uint64_t>(stream->credit, piece.size());
            parser.get().body().data = piece.data();
            parser.get().body().size = want;
            parser.get().body().more = true;
            co_await http::async_read_some(stream->socket, buffer, parser, capture(ec));
            if (ec == http::error::need_buffer)
                ec = {};
            if (ec || stream->reset || link->dead)
                co_return false;
            const std::size_t got = want - parser.get().body().size;
            if (got > 0) {
                stream->credit -= got;
                link->send(encodeFrame(FrameType::Data, stream->id, std::string_view(piece.data(), got)));
            }
        }
        link->send(encodeFrame(FrameType::End, stream->id, {}));
        co_return true;
    }

    asio::io_context &_io;
    Options _options;
    asio::steady_timer _retry;
    RelayRoute _route;
    std::string _host;
    std::string _port;
    int _helloVersion = protocolVersion;
    bool _moveNow = false; // the next connection goes out at once
    std::vector<std::shared_ptr<Link>> _leaving; // links of a draining relay, finishing downloads
    bool _tlsSeen = false;
    bool _stopping = false;
    std::shared_ptr<Link> _link;
    static constexpr const char *retrying = "retrying";
    std::string _why; // the reason of the attempt running now
    mutable std::mutex _codeLock;
    std::string _publicCode;
    LinkStatus _status;
};

TunnelClient::TunnelClient(Options options)
    : _io(std::make_unique<asio::io_context>(1))
    , _core(std::make_shared<Core>(*_io, std::move(options)))
{
    asio::co_spawn(
        *_io, [core = _core]() { return core->run(); }, asio::detached);
    _thread = std::thread([io = _io.get()] {
        // A failure inside a handler must not take the application down; the tunnel just ends.
        for (;;) {
            try {
                io->run();
                break;
            } catch (const std::exception &e) {
                logWarn({"a tunnel step failed and was dropped: ", e.what()});
            } catch (...) {
                logWarn({"a tunnel step failed and was dropped"});
            }
        }
    });
}

TunnelClient::~TunnelClient()
{
    std::promise<void> flushed;
    auto done = flushed.get_future();
    asio::post(*_io, [core = _core, &flushed] { core->stop(&flushed); });
    // The relay is told the share ended, but a stop never waits long for it.
    done.wait_for(stopGrace);
    _io->stop();
    _thread.join();
    _core.reset();
    // Destroying the context destroys every pending coroutine with the sockets it holds.
    _io.reset();
}

std::string TunnelClient::publicCode() const { return _core->publicCode(); }

LinkStatus TunnelClient::linkStatus() const { return _core->linkStatus(); }

void TunnelClient::update(ShareSummary summary, std::uint16_t lanPort, ItemSizes sizes)
{
    asio::post(*_io, [core = _core, summary = std::move(summary), lanPort, sizes = std::move(sizes)]() mutable {
        core->update(std::move(summary), lanPort, std::move(sizes));
    });
}

std::uint16_t lanPortOf(const std::string &lan)
{
    const std::size_t colon = lan.rfind(':');
    if (colon == std::string::npos || colon + 1 >= lan.size() || lan.size() - colon - 1 > 5)
        return 0;
    unsigned long port = 0;
    for (std::size_t i = colon + 1; i < lan.size(); ++i) {
        if (lan[i] < '0' || lan[i] > '9')
            return 0;
        port = port * 10 + static_cast<unsigned long>(lan[i] - '0');
    }
    return port > 0 && port < 65536 ? static_cast<std::uint16_t>(port) : 0;
}

} // namespace ventra
