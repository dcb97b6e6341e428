#include "relay_server/tunnel_link.h"

#include "relay_server/log_line.h"
#include "relay_server/public_code.h"
#include "relay_server/relay_metrics.h"
#include "relay_server/relay_setup.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>

namespace asio = boost::asio;
using asio::awaitable;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;
using namespace ventra;

TunnelLink::TunnelLink(LinkRegistry &registry, const LinkSettings &settings, ByteStream stream, asio::ip::address peer,
                       std::uint64_t id, Clock::time_point firstFrameBy)
    : _registry(registry)
    , _settings(settings)
    , _stream(std::move(stream))
    , _peer(peer)
    , _writerSignal(settings.executor)
    , _lastHeard(Clock::now())
    , _id(id)
    , _started(Clock::now())
    , _firstFrameBy(firstFrameBy)
{ }

void TunnelLink::shed()
{
    if (!_publicCode.empty())
        return;
    setEndReason("shed");
    close(false);
}

awaitable<bool> TunnelLink::greet()
{
    auto self = shared_from_this();
    asio::co_spawn(_settings.executor, writer(), asio::detached);
    co_return co_await handshake();
}

awaitable<void> TunnelLink::serve(bool registered)
{
    auto self = shared_from_this();
    if (!registered && _body != BodyConnection::No) {
        // A body connection is not a tunnel: it ends here quietly, handed over or refused.
        _dead = true;
        if (_body == BodyConnection::Refused)
            _stream.close();
        _writerSignal.wake();
        co_return;
    }
    if (!registered) {
        close(false);
        co_return;
    }
    asio::co_spawn(_settings.executor, watch(), asio::detached);
    // Large reads: body frames arrive back to back, up to a window per download. The bulk of a
    // body frame is read straight into its payload.
    std::vector<char> buffer(256 * 1024);
    auto drain = [this] {
        Frame frame;
        for (;;) {
            const auto status = _reader.next(frame);
            if (status == FrameReader::Status::Error) {
                close(false);
                return;
            }
            if (status == FrameReader::Status::NeedMore)
                return;
            if (!handle(std::move(frame))) {
                close(_cleanEnd);
                return;
            }
        }
    };
    while (!_dead) {
        const std::size_t room = _reader.payloadRoom();
        const bool inPlace = room >= 16 * 1024;
        std::size_t n = 0;
        try {
            n = co_await _stream.readSome(inPlace ? asio::buffer(_reader.payloadTail(), room) : asio::buffer(buffer));
        } catch (const boost::system::system_error &e) {
            _error = e.code().message(); // for the tunnel's line
            break;
        }
        _lastHeard = Clock::now();
        if (inPlace) {
            _reader.filled(n);
            drain();
            continue;
        }
        std::size_t used = 0;
        while (used < n && !_dead) {
            used += _reader.feed(buffer.data() + used, n - used);
            drain();
        }
    }
    close(_cleanEnd);
}

awaitable<bool> TunnelLink::handshake()
{
    // The first frame must come whole, small and soon after connecting (an absolute deadline,
    // not one per read); the timer closes a slow one.
    auto self = shared_from_this();
    asio::steady_timer deadline(_settings.executor);
    deadline.expires_at(_firstFrameBy);
    deadline.async_wait([weak = weak_from_this()](error_code ec) {
        if (auto link = weak.lock(); !ec && link && link->_publicCode.empty())
            link->close(false);
    });
    std::vector<char> buffer(helloLimit);
    Frame frame;
    bool have = false;
    bool extra = false;
    while (!have && !_dead) {
        std::size_t n = 0;
        try {
            n = co_await _stream.readSome(asio::buffer(buffer));
        } catch (const boost::system::system_error &e) {
            _error = e.code().message(); // for the tunnel's line
            co_return false;
        }
        std::size_t used = 0;
        while (used < n) {
            used += _reader.feed(buffer.data() + used, n - used);
            const auto status = _reader.next(frame);
            if (status == FrameReader::Status::Error)
                co_return false;
            if (status == FrameReader::Status::Frame) {
                have = true;
                extra = used < n;
                break; // a tunnel says nothing more until welcomed
            }
        }
    }
    deadline.cancel();
    if (have && frame.type == FrameType::Attach)
        co_return co_await attach(frame, extra);
    if (!have || frame.type != FrameType::Hello) {
        _endReason = have ? "bad-hello" : "no-hello";
        co_return false;
    }
    const auto hello = decodeHello(frame.payload);
    if (!hello) {
        _endReason = "bad-hello";
        co_return false;
    }
    _version = hello->version;
    if (hello->version < oldestProtocolVersion || hello->version > protocolVersion) {
        _endReason = "version";
        _settings.metrics->refused(RelayMetrics::Refusal::Version);
        send(encodeFrame(FrameType::GoAway, 0, encodeGoAway("version")));
        co_return false;
    }
    _shareCode = hello->shareCode;
    _attach = hello->attach;
    _raw = hello->attach && hello->raw;
    _summary = ShareSummary{hello->device, hello->items, hello->bytes, hello->serving};
    _publicCode = prefixedPublicCode(_settings.nodePrefix, derivePublicCode(_settings.relayKey, hello->secret));
    _token = randomToken();
    const auto enrolment = _registry.enrol(shared_from_this());
    if (enrolment.verdict != LinkRegistry::Enrolment::Verdict::Registered) {
        const bool draining = enrolment.verdict == LinkRegistry::Enrolment::Verdict::Draining;
        send(encodeFrame(FrameType::GoAway, 0,
                         draining ? encodeGoAway("draining", enrolment.moveTo) : encodeGoAway("full")));
        _publicCode.clear(); // never registered: its line says refused
        _endReason = draining ? "draining" : "full";
        _settings.metrics->refused(draining ? RelayMetrics::Refusal::Draining : RelayMetrics::Refusal::TunnelsFull);
        co_return false;
    }
    _settings.metrics->tunnelRegistered();
    _registered = true;
    Welcome welcome;
    welcome.version = _version; // a library of the first release gets the welcome it knows
    if (_version >= 2)
        welcome.nodes = _settings.otherNodes;
    welcome.publicCode = _publicCode;
    welcome.heartbeatSeconds = _settings.heartbeatSeconds;
    welcome.window = window;
    welcome.maxStreams = _settings.maxStreams;
    welcome.frame = frameLimit;
    welcome.attach = _attach;
    welcome.raw = _raw;
    send(encodeFrame(FrameType::Welcome, 0, encodeWelcome(welcome)));
    _reader.setMaxPayload(frameLimit);
    co_return true;
}

bool TunnelLink::handle(Frame frame)
{
    switch (frame.type) {
    case FrameType::Ping:
        if (frame.payload.size() > 8)
            return false;
        send(encodeFrame(FrameType::Pong, 0, frame.payload));
        return true;
    case FrameType::Pong: return true;
    case FrameType::Update: {
        const auto update = decodeUpdate(frame.payload);
        if (!update)
            return false;
        _summary = *update;
        return true;
    }
    case FrameType::GoAway: {
        const std::string reason = decodeGoAway(frame.payload);
        // Version 2: the share registered on another node; its running downloads finish here.
        if (reason == "moved" && _version >= 2) {
            if (!std::exchange(_moved, true))
                _registry.moved(*this);
            _endReason = "moved";
            _cleanEnd = true;
            return !_streams.empty();
        }
        _cleanEnd = reason == "stopped";
        return false;
    }
    case FrameType::Window: {
        // Version 3: credit for more of a request body, never more than the window in all.
        const std::uint32_t credit = decodeWindow(frame.payload);
        if (_version < 3 || credit == 0)
            return false;
        const auto found = _streams.find(frame.stream);
        if (found == _streams.end())
            return frame.stream < _nextStream; // late credit of an abandoned or answered stream
        RelayStream &s = *found->second;
        if (s.uploadCredit + credit > window)
            return false;
        s.uploadCredit += credit;
        s.signal.wake();
        return true;
    }
    case FrameType::Response:
    case FrameType::Data:
    case FrameType::End:
    case FrameType::Reset: {
        const auto found = _streams.find(frame.stream);
        if (found == _streams.end())
            return frame.stream < _nextStream; // late frames of an abandoned stream
        RelayStream &s = *found->second;
        if (frame.type == FrameType::Reset) {
            s.broken = true;
        } else if (frame.type == FrameType::Response) {
            if (s.head)
                return false;
            s.head = decodeResponseHead(frame.payload);
            // A raw answer is read from its body connection, which must be there already.
            if (!s.head || (s.head->raw && (!_raw || !s.body))) {
                s.head.reset();
                s.broken = true;
            }
        } else if (frame.type == FrameType::Data) {
            // Bytes beyond the window, before the head, or for a body on its own connection break
            // the protocol.
            if (!s.head || s.head->attached || s.head->raw || s.ended || frame.payload.empty()
                || frame.payload.size() > s.credit)
                return false;
            s.credit -= frame.payload.size();
            s.buffered += frame.payload.size();
            s.pieces.push_back(std::move(frame.payload));
        } else {
            if (!s.head || s.head->attached || s.head->raw)
                return false;
            s.ended = true;
        }
        s.signal.wake();
        if ((s.head || s.broken) && s.interruptUpload)
            s.interruptUpload();
        if (s.broken || s.ended)
            _streams.erase(found);
        return !(_moved && _streams.empty()); // a moved link ends with its last download
    }
    default: return false; // Hello again, Welcome, Open: not the library's to send
    }
}

void TunnelLink::send(std::string frame)
{
    if (_dead)
        return;
    _queue.push_back(std::move(frame));
    _writerSignal.wake();
}

awaitable<void> TunnelLink::writer()
{
    auto self = shared_from_this();
    std::vector<std::string> batch;
    std::vector<asio::const_buffer> buffers;
    while (!_dead || !_queue.empty()) {
        if (_queue.empty()) {
            co_await _writerSignal.wait();
            continue;
        }
        batch.clear();
        buffers.clear();
        // One write for everything queued (mostly small Window and Open frames).
        while (!_queue.empty() && batch.size() < 256) {
            batch.push_back(std::move(_queue.front()));
            _queue.pop_front();
        }
        for (const auto &b : batch)
            buffers.push_back(asio::buffer(b));
        try {
            co_await _stream.writeAll(buffers);
        } catch (const boost::system::system_error &e) {
            _error = e.code().message(); // for the tunnel's line
            _queue.clear();
            close(false);
            break;
        }
        // A window's worth of upload frames in flight at most: keep that many for reuse.
        for (auto &written : batch) {
            if (_spareFrames.size() < 8 && written.capacity() >= 64 * 1024 && written.capacity() <= 2 * frameLimit) {
                written.clear();
                _spareFrames.push_back(std::move(written));
            }
        }
        if (_dead && _queue.empty())
            break;
    }
    if (_body != BodyConnection::Taken)
        _stream.close();
}

awaitable<void> TunnelLink::watch()
{
    auto self = shared_from_this();
    asio::steady_timer timer(_settings.executor);
    const auto beat = std::chrono::seconds(_settings.heartbeatSeconds);
    while (!_dead) {
        timer.expires_after(beat);
        error_code ec;
        co_await timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        // The library beats every period; three silent ones mean a half-open link.
        if (!_dead && Clock::now() - _lastHeard > 3 * beat)
            close(false);
    }
}

void TunnelLink::close(bool clean)
{
    if (_dead)
        return;
    _dead = true;
    for (auto &[id, s] : _streams) {
        s->broken = true;
        s->signal.wake();
        if (s->interruptUpload)
            s->interruptUpload();
    }
    _streams.clear();
    if (std::exchange(_registered, false))
        _registry.withdraw(*this, clean);
    logEnd(clean);
    // The writer sends what is queued (a GoAway) and then closes; a stuck peer is cut off by
    // the read side failing too.
    if (_queue.empty()) {
        _stream.close();
        return;
    }
    _writerSignal.wake();
    auto timer = std::make_shared<asio::steady_timer>(_settings.executor, std::chrono::seconds(1));
    timer->async_wait([self = shared_from_this(), timer](error_code) { self->_stream.close(); });
}

std::shared_ptr<RelayStream> TunnelLink::open(const RelayedRequest &request)
{
    if (_dead || _moved || int(_streams.size()) >= _settings.maxStreams)
        return nullptr;
    auto stream = std::make_shared<RelayStream>(_settings.executor, _nextStream++, window);
    _streams.emplace(stream->id, stream);
    if (_attach) {
        RelayedRequest withToken = request;
        withToken.token = _registry.attachToken(stream);
        send(encodeFrame(FrameType::Open, stream->id, encodeRequest(withToken)));
    } else {
        send(encodeFrame(FrameType::Open, stream->id, encodeRequest(request)));
    }
    return stream;
}

void TunnelLink::consumed(const std::shared_ptr<RelayStream> &stream, std::size_t bytes)
{
    bytes = std::min(stream->buffered, bytes);
    stream->buffered -= bytes;
    stream->unreturned += bytes;
    // A Window frame per write would cost a frame and a wake-up per few KiB; a quarter window
    // at a time keeps the share busy with far fewer.
    if (_dead || stream->ended || stream->broken || stream->unreturned < creditBatch)
        return;
    send(encodeWindow(stream->id, static_cast<std::uint32_t>(stream->unreturned)));
    stream->credit += stream->unreturned;
    stream->unreturned = 0;
}

void TunnelLink::recycle(std::string &&piece) { _reader.recycle(std::move(piece)); }

std::string TunnelLink::spareFrame()
{
    if (_spareFrames.empty())
        return {};
    std::string frame = std::move(_spareFrames.back());
    _spareFrames.pop_back();
    return frame;
}

awaitable<bool> TunnelLink::attach(const Frame &frame, bool extra)
{
    // The library waits for the answer before the body's first byte, so nothing may follow.
    _body = BodyConnection::Refused;
    auto stream = frame.payload.size() == attachTokenSize && !extra ? _registry.takeAttached(frame.payload) : nullptr;
    if (!stream || stream->id != frame.stream || stream->body || stream->broken)
        co_return false;
    // The download holds the connection before the answer leaves: the library's Response may
    // overtake the end of this write.
    stream->body.emplace(std::move(_stream));
    _body = BodyConnection::Taken;
    try {
        co_await stream->body->writeAll(asio::buffer(encodeFrame(FrameType::Attach, frame.stream, {})));
    } catch (const boost::system::system_error &e) {
        // A body connection has no line of its own: its download's line says why it was cut.
        stream->error = e.code().message();
        if (stream->body)
            stream->body->close();
        co_return false;
    }
    stream->signal.wake();
    co_return false;
}

void TunnelLink::finished(const std::shared_ptr<RelayStream> &stream)
{
    const auto found = _streams.find(stream->id);
    if (found == _streams.end() || found->second != stream)
        return;
    _streams.erase(found);
    if (_moved && _streams.empty())
        close(true);
}

void TunnelLink::abandon(const std::shared_ptr<RelayStream> &stream)
{
    const auto found = _streams.find(stream->id);
    if (found == _streams.end())
        return;
    _streams.erase(found);
    send(encodeFrame(FrameType::Reset, stream->id, {}));
    if (_moved && _streams.empty())
        close(true);
}

std::string TunnelLink::key() const { return std::string(publicCodeKey(_publicCode)); }

bool TunnelLink::drainTo(const std::string &to)
{
    if (_dead || _version < 2 || _publicCode.empty() || to.empty() || _moved)
        return false;
    _drainTold = true;
    send(encodeFrame(FrameType::GoAway, 0, encodeGoAway("draining", to)));
    return true;
}

void TunnelLink::logEnd(bool clean) const
{
    LogLine line("tunnel");
    line.add("tunnel", _id).add("peer", _peer.to_string()).add("v", _version);
    if (_publicCode.empty()) {
        line.add("outcome", "refused").add("reason", _endReason ? _endReason : "closed");
    } else {
        const char *outcome = _endReason ? _endReason : clean ? "stopped" : "lost";
        line.add("outcome", outcome).add("requests", tally.requests).add("bytes", tally.bytes);
    }
    if (!_error.empty())
        line.add("error", _error);
    const double seconds = std::chrono::duration<double>(Clock::now() - _started).count();
    line.addMs("ms", seconds * 1000).write();
}
