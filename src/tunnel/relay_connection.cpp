/*
 * Keeps a share registered with a relay. run loops through a sequence: resolve the host, dial TLS
 * first and plain TCP only when allowed, send Hello, and read frames until the link ends. Then it
 * either moves on at once or waits a backed-off, jittered delay. Before a Welcome, handleGreeting
 * acts on GoAway frames. After it, handle answers pings, starts a drain, and passes other frames
 * to the request handler. A draining link stays in _leaving, and finish reads it until it dies
 * while the share registers elsewhere. The status and public code are guarded by _codeLock, which
 * publicCode and linkStatus also take.
 */
#include "tunnel/relay_connection.h"

#include "protocol/log.h"
#include "tunnel/relay_dialer.h"
#include "tunnel/secure_random.h"
#include "tunnel/share_secrets.h"
#include "tunnel/socket_handoff.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/system/system_error.hpp>

#include <algorithm>
#include <chrono>

namespace ventra {

namespace asio = boost::asio;
using asio::awaitable;
using asio::ip::tcp;
using boost::system::error_code;

namespace {

// A hello again in an older version is part of the same attempt, not a failure.
constexpr const char *retrying = "retrying";

} // namespace

RelayConnection::RelayConnection(asio::io_context &io, TunnelClient::Options options,
                                 std::shared_ptr<std::atomic<int>> faults)
    : _io(io)
    , _options(std::move(options))
    , _faults(faults)
    , _requests(io, std::move(faults))
    , _retry(io)
    , _route(_options.tunnel)
{
    // The request handler gets the share's details before any link exists.
    shareChanged();
}

awaitable<void> RelayConnection::run()
{
    auto self = shared_from_this();
    // An empty secret is looked up by share code in the default secrets file.
    if (_options.secret.empty())
        _options.secret = ShareSecrets(ShareSecrets::defaultFile()).forCode(_options.shareCode);
    int failures = 0;
    while (!_stopping) {
        // Each pass takes host and port afresh from the route, which moveTo and failed may have
        // changed.
        _host = _route.host();
        _port = _route.port();
        const bool registered = co_await connectOnce();
        if (_stopping)
            break;
        // Straight on to the node a draining relay named, or to the cluster's next node
        // while one is left untried; back off only when every node failed.
        if (std::exchange(_moveNow, false) || (!registered && _route.failed()))
            continue;
        // A registration resets the count, so the next drop starts from the shortest delay.
        failures = registered ? 0 : failures + 1;
        // First again at once, then doubling to about 30 s; jitter spreads a crowd of shares
        // that lost the same relay.
        const double base = std::min(30.0, 0.25 * double(1 << std::min(failures, 8)));
        unsigned char r = 128;
        fillRandom(&r, 1);
        // After a registration, failures is 0 and base is 0.25, so the delay is 0.05 to 0.075 s.
        // After one failure, base is 0.5 and the delay is 0.3 to 0.5 s. From seven failures on,
        // base is capped at 30 and the delay is 18 to 30 s.
        const double delay = registered ? 0.05 + base * r / 2550.0 : base * (0.6 + 0.4 * r / 255.0);
        logDebug({"next connection to the relay in ", std::to_string(static_cast<long>(delay * 1000)), " ms"});
        _retry.expires_after(std::chrono::milliseconds(static_cast<long>(delay * 1000)));
        error_code ec;
        // The error is ignored: stop cancels the timer, and the loop then sees _stopping.
        co_await _retry.async_wait(capture(ec));
    }
}

void RelayConnection::stop(std::promise<void> *flushed)
{
    _stopping = true;
    // Ends a pending back-off at once, so run can return.
    _retry.cancel();
    // Draining links are told to close once flushed, but only the current link carries the
    // promise.
    for (const auto &old : _leaving) {
        old->closeWhenFlushed = true;
        old->send(encodeFrame(FrameType::GoAway, 0, encodeGoAway("stopped")));
    }
    // Only a live, registered link carries the promise on until its GoAway is flushed. Otherwise
    // the link is killed and the promise is set here, so the caller waits for nothing. flushed
    // must not be null.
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

void RelayConnection::update(ShareSummary summary, std::uint16_t lanPort, ItemSizes sizes)
{
    _options.summary = std::move(summary);
    _options.lanPort = lanPort;
    _options.sizes = std::move(sizes);
    shareChanged();
    // Only a live, registered link gets the Update. Otherwise the next Hello carries the new
    // summary through currentSummary.
    if (_link && !_link->dead && !_link->welcome.publicCode.empty())
        _link->send(encodeFrame(FrameType::Update, 0, encodeUpdate(currentSummary())));
}

std::string RelayConnection::publicCode() const
{
    std::lock_guard guard(_codeLock);
    return _publicCode;
}

LinkStatus RelayConnection::linkStatus() const
{
    std::lock_guard guard(_codeLock);
    LinkStatus status = _status;
    // Faults come from the shared counter at each call; they are not kept in _status.
    status.faults = _faults->load();
    return status;
}

ShareSummary RelayConnection::currentSummary() const
{
    ShareSummary s = _options.summary;
    // A LAN port of 0 means nothing is served.
    s.serving = _options.lanPort != 0;
    return s;
}

void RelayConnection::shareChanged()
{
    _requests.setShare({_options.shareCode, _options.lanPort, _options.sizes, _options.summary.bytes});
}

awaitable<bool> RelayConnection::connectOnce()
{
    _why.clear();
    const bool registered = co_await attempt();
    // A failed attempt is recorded unless the library is stopping or the relay asked for an older
    // hello, which belongs to the same attempt.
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

awaitable<bool> RelayConnection::attempt()
{
    // The predicate on _stopping lets the resolve give up once stop is called.
    const auto endpoints = co_await resolveRelay(_io, _host, _port, [this] { return _stopping; });
    if (_stopping)
        co_return false;
    if (endpoints.empty()) {
        logDebug({"the relay host ", _host, " has no address"});
        _why = "resolve";
        co_return false;
    }
    bool refused = false;
#ifndef VENTRA_NO_TLS
    // Plain TCP only to a relay that never answered the TLS attempt in TLS, and never
    // once this relay has spoken TLS: a certificate we cannot trust is no reason to send the
    // share's secret in the clear.
    auto link = co_await dial(endpoints, true, refused);
    // The plain fallback needs two things. The TLS attempt got no TLS bytes at all, and no earlier
    // attempt to this connection's relays ever spoke TLS.
    if (!link && refused && !_tlsSeen)
        link = co_await dial(endpoints, false, refused);
#else
    // Built without TLS: plain TCP only, for relays on a LAN or on loopback.
    auto link = co_await dial(endpoints, false, refused);
#endif
    if (!link)
        co_return false;
    co_return co_await serve(link);
}

awaitable<std::shared_ptr<RelayLink>> RelayConnection::dial(const std::vector<tcp::endpoint> &endpoints, bool secure,
                                                            bool &refused)
{
    DialOutcome out = co_await dialRelay(_io, endpoints, secure, _host);
    // _tlsSeen never goes back to false, so one TLS answer rules out plain TCP for every later
    // attempt.
    if (out.tlsAnswered)
        _tlsSeen = true;
    // Closed or silent without a byte of TLS: a relay without a certificate.
    refused = out.tlsUnanswered && !_stopping;
    if (out.link && !_stopping)
        co_return out.link;
    if (!_stopping)
        logDebug({"no link to the relay at ", _host, ":", _port, secure ? " over TLS: " : ": ",
                  out.error ? out.error.message() : std::string("timed out")});
    // Checked in order: a TLS answer that still failed means certificate, then a refused
    // connection. Anything else, a timeout included, is no-answer.
    if (out.tlsAnswered && out.error)
        _why = "certificate";
    else if (out.error == asio::error::connection_refused)
        _why = "refused";
    else
        _why = "no-answer";
    // A link that came back while stopping is killed, not returned.
    if (out.link)
        out.link->kill();
    co_return nullptr;
}

awaitable<bool> RelayConnection::serve(std::shared_ptr<RelayLink> link)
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
    // Whole answers are offered only where sockets can be handed over and the test switch is off.
    hello.raw = offersWholeAnswers(canHandOverSockets(), handOffDisabled());
    link->send(encodeFrame(FrameType::Hello, 0, encodeHello(hello)));
    // The writer starts after Hello is queued, so Hello is the first frame out.
    asio::co_spawn(_io, RelayLink::writeLoop(link), asio::detached);

    // Registration must finish in time; after it the heartbeat watches the link.
    asio::steady_timer handshake(_io);
    handshake.expires_after(connectTimeout);
    // Fires only if it was not cancelled. A link still without a public code by then is killed,
    // which ends readFrames.
    handshake.async_wait([link](error_code ec) {
        if (!ec && link->welcome.publicCode.empty())
            link->kill();
    });
    bool registered = false;
    // The same buffer goes on to finish if this link keeps draining.
    std::vector<char> buffer(64 * 1024);
    co_await readFrames(link, buffer, registered, true);
    handshake.cancel();
    // Cleared only if _link is still this link.
    if (_link == link)
        _link.reset();
    // A draining link still alive keeps being read, so downloads running on it can finish while
    // run moves on.
    if (link->leaving && !link->dead) {
        _leaving.push_back(link);
        asio::co_spawn(_io, finish(link, std::move(buffer)), asio::detached);
    }
    co_return registered;
}

awaitable<void> RelayConnection::finish(std::shared_ptr<RelayLink> link, std::vector<char> buffer)
{
    auto self = shared_from_this();
    // true, so frames on the draining link go to handle, never to handleGreeting.
    bool registered = true;
    co_await readFrames(link, buffer, registered, false);
    // Removed once the link is dead, so stop no longer sends to it.
    std::erase(_leaving, link);
}

awaitable<void> RelayConnection::readFrames(const std::shared_ptr<RelayLink> &link, std::vector<char> &buffer,
                                            bool &registered, bool untilLeaving)
{
    // In serve, reading stops as soon as the link is marked leaving, which hands control back to
    // run so it can register elsewhere.
    while (!link->dead && !(untilLeaving && link->leaving)) {
        std::size_t n = 0;
        try {
            n = co_await link->stream.readSome(asio::buffer(buffer));
        } catch (const boost::system::system_error &e) {
            if (!link->dead)
                logDebug(
                    {untilLeaving ? "relay link closed while reading: " : "draining relay link closed while reading: ",
                     e.what()});
            link->kill();
            break;
        }
        // Every read counts as hearing from the relay, for the heartbeat.
        link->lastHeard = LinkClock::now();
        // feed may take only part of the bytes. For example, with n = 100 and 60 taken, the
        // complete frames are handled, then the remaining 40 are fed.
        for (std::size_t used = 0; used < n && !link->dead;) {
            used += link->reader.feed(buffer.data() + used, n - used);
            Frame frame;
            for (;;) {
                const auto status = link->reader.next(frame);
                if (status == FrameReader::Status::NeedMore)
                    break;
                if (status == FrameReader::Status::Error) {
                    // A malformed frame sets a reason only before registration; afterwards the
                    // link is simply killed.
                    if (!registered)
                        _why = "protocol";
                    link->kill();
                    break;
                }
                // A reason already set by handleGreeting, such as draining or version-new, is
                // kept; protocol fills only an empty one.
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
}

bool RelayConnection::handle(const std::shared_ptr<RelayLink> &link, Frame frame, bool &registered)
{
    if (!registered)
        return handleGreeting(link, frame, registered);
    switch (frame.type) {
    case FrameType::Ping:
        // A Ping with more than 8 payload bytes is refused and kills the link. A shorter one is
        // echoed back as Pong.
        if (frame.payload.size() > 8)
            return false;
        link->send(encodeFrame(FrameType::Pong, 0, frame.payload));
        return true;
    case FrameType::Pong: return true;
    case FrameType::GoAway:
        // Version 2: the relay is draining. Its running downloads finish on this link while
        // the share registers at the node it named (or the next of the cluster).
        if (link->welcome.version >= 2 && decodeGoAway(frame.payload) == "draining") {
            // Only the first draining GoAway acts. It moves the route to the named node or marks
            // this one failed, marks the link leaving so serve returns, and makes run reconnect
            // without waiting.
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
        // Any other GoAway after registration kills the link.
        return false;
    default: return _requests.handle(link, frame);
    }
}

bool RelayConnection::handleGreeting(const std::shared_ptr<RelayLink> &link, const Frame &frame, bool &registered)
{
    if (frame.type == FrameType::GoAway) {
        const std::string reason = decodeGoAway(frame.payload);
        // Each version refusal steps one version down, until oldestProtocolVersion is reached.
        if (reason == "version" && _helloVersion > oldestProtocolVersion) {
            // A relay of an earlier release: say hello again one version older.
            --_helloVersion;
            _moveNow = true;
            _why = retrying;
        } else if (const std::string to = goAwayTarget(frame.payload); reason == "draining" && !to.empty()) {
            _route.moveTo(to);
            _moveNow = true;
            _why = "draining";
        } else {
            // version-new means even the oldest hello was refused. draining without a target, and
            // full, are kept as given; anything else is turned-away.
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
    // The welcome must name a version from oldestProtocolVersion up to the one this hello offered.
    if (!welcome || welcome->version < oldestProtocolVersion || welcome->version > _helloVersion) {
        logWarn({"the relay's welcome is unreadable or of another protocol version"});
        _why = !welcome ? "protocol" : welcome->version < oldestProtocolVersion ? "version-old" : "version-new";
        return false;
    }
    registered = true;
    registeredWith(link, *welcome);
    return true;
}

void RelayConnection::registeredWith(const std::shared_ptr<RelayLink> &link, const Welcome &welcome)
{
    logInfo({"registered with the relay at ", _host, ":", _port});
    link->welcome = welcome;
    {
        std::lock_guard guard(_codeLock);
        _publicCode = welcome.publicCode;
        _status.registered = true;
        _status.version = welcome.version;
        _status.reason.clear();
        _status.address = _host + ":" + _port;
    }
    _route.registered();
    _route.learned(welcome.nodes);
    // Registered here: the links of a draining relay take no new downloads now.
    for (const auto &old : _leaving) {
        // movedSent makes each old link get "moved" at most once, however often a new registration
        // happens.
        if (old != link && !old->dead && !std::exchange(old->movedSent, true))
            old->send(encodeFrame(FrameType::GoAway, 0, encodeGoAway("moved")));
    }
    // Version 3 relays send request bodies, in Data frames as large as the welcome's frame.
    link->reader.setMaxPayload(welcome.version >= 3
                                   ? std::clamp<std::size_t>(welcome.frame, maxControlPayload, maxDataPayload)
                                   : maxControlPayload);
    // The heartbeat starts only once the welcome is stored on the link.
    asio::co_spawn(_io, RelayLink::heartbeat(link), asio::detached);
}

} // namespace ventra
