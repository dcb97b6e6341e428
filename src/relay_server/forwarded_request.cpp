/*
 * Relays one receiver's request over a tunnel link. run brackets the transfer with the load's
 * download counters and logs it. relay refuses when the share is not serving, is too old for an
 * upload, or has no stream to spare; otherwise it forwards any upload body, waits for the answer
 * head, writes the status line and headers, then forwards the body attached or in frames. The
 * tally gathers status, bytes and outcome along the way, and log turns it into metrics, link
 * totals and one log line. Every returned bool says whether the connection may take another
 * request.
 */
#include "relay_server/forwarded_request.h"

#include "protocol/decimal.h"
#include "relay_server/front_connection.h"
#include "relay_server/http_answer.h"
#include "relay_server/log_line.h"
#include "relay_server/relay_load.h"
#include "relay_server/tunnel_link.h"

namespace asio = boost::asio;
using asio::awaitable;
using Clock = std::chrono::steady_clock;

namespace {

// This feeds only the log line: an empty relayed path is "page", a path starting "files" is
// "upload", and any other is "file".
const char *routeName(const std::string &path)
{
    if (path.empty())
        return "page";
    return path.starts_with("files") ? "upload" : "file";
}

} // namespace

// The request and pending are held by reference, so both must outlive this object.
ForwardedRequest::ForwardedRequest(std::shared_ptr<FrontConnection> conn, const FrontRequest &request,
                                   std::shared_ptr<TunnelLink> link, std::string lang, bool keep,
                                   asio::ip::address viewer, std::string &pending)
    : _conn(std::move(conn))
    , _request(request)
    , _link(std::move(link))
    , _lang(std::move(lang))
    , _keepAsked(keep)
    , _viewer(viewer)
    , _pending(pending)
{ }

awaitable<bool> ForwardedRequest::run(RelayMetrics &metrics, RelayLoad &load)
{
    const auto started = Clock::now();
    // Both the normal and the throwing path call downloadEnded, keeping the load count balanced;
    // only a normal return is logged.
    load.downloadBegan();
    bool keep = false;
    try {
        keep = co_await relay();
    } catch (...) {
        // The front session logs and counts what ended it; the download is over either way.
        load.downloadEnded();
        throw;
    }
    load.downloadEnded();
    log(metrics, std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    co_return keep;
}

void ForwardedRequest::log(RelayMetrics &metrics, double ms)
{
    // The stream's error is used only when the tally has none of its own.
    if (_tally.error.empty() && _stream)
        _tally.error = _stream->error;
    LogLine line("request");
    line.add("tunnel", _link->id())
        .add("peer", _viewer.to_string())
        .add("method", _request.route().relayed.method)
        .add("route", routeName(_request.route().relayed.path))
        .add("status", _tally.status);
    // Refused requests count as refusals and add nothing to the link's request and byte totals.
    if (_tally.refused) {
        metrics.refused(*_tally.refused);
        line.add("outcome", "refused").add("reason", RelayMetrics::name(*_tally.refused));
    } else {
        metrics.relayed(_tally.complete, _tally.bytes);
        ++_link->tally.requests;
        _link->tally.bytes += _tally.bytes;
        line.add("outcome", _tally.complete ? "complete" : "cut").add("bytes", _tally.bytes);
        if (_tally.body)
            line.add("body", _tally.body);
        if (_tally.uploaded)
            line.add("uploaded", _tally.uploaded);
        // An error is reported only for a cut answer, falling back to the connection's last write
        // error.
        const std::string &error = !_tally.error.empty() ? _tally.error : _conn->writeError;
        if (!_tally.complete && !error.empty())
            line.add("error", error);
    }
    line.addMs("ms", ms).write();
}

// bodyUnread is set in relay when a body exists and is cleared only once it has been fully read.
bool ForwardedRequest::keep() const { return _keepAsked && !_conn->bodyUnread; }

// This returns true only when the write succeeded and keep still holds. A refused upload has
// bodyUnread set, so it returns false.
awaitable<bool> ForwardedRequest::refuse(int status, RelayPages::Notice notice, RelayMetrics::Refusal reason)
{
    _tally.refused = reason;
    _tally.status = status;
    HttpAnswer refusal;
    refusal.status = status;
    refusal.extra.emplace_back("Retry-After", "5");
    refusal.body = RelayPages::notice(_lang, notice);
    co_return co_await _conn->write(refusal.render(_request.isHead(), keep())) && keep();
}

awaitable<bool> ForwardedRequest::relay()
{
    const bool head = _request.isHead();
    const ventra::RelayedRequest &relayed = _request.route().relayed;
    // Every method other than GET and HEAD counts as an upload.
    const bool upload = relayed.method != "GET" && relayed.method != "HEAD";
    // Refused before its body is read, an upload leaves the connection unusable: it closes.
    if (relayed.bodyLength > 0u)
        _conn->bodyUnread = true;
    if (!_link->summary().serving)
        co_return co_await refuse(503, RelayPages::Notice::Offline, RelayMetrics::Refusal::Offline);
    // Links below version 3 get 501 for uploads.
    if (upload && _link->version() < 3)
        co_return co_await refuse(501, RelayPages::Notice::BadRequest, RelayMetrics::Refusal::Version);
    // A null stream means the link cannot open one now, which is answered with 429.
    const auto stream = _link->open(relayed);
    if (!stream)
        co_return co_await refuse(429, RelayPages::Notice::Busy, RelayMetrics::Refusal::Busy);
    FrontConnection &conn = *_conn;
    // Setting waiting lets FrontConnection::close close this stream's body and wake its waiter.
    conn.waiting = stream;
    _stream = stream;
    if (relayed.bodyLength > 0u) {
        // A sender that waits for the go-ahead gets it once the share's server has taken the
        // piece: the library's first credit says so.
        const bool expect = _request.route().expectContinue;
        if (expect)
            stream->uploadCredit = 0;
        UploadBody body(conn, *_link, stream, _tally);
        // A failed upload abandons the stream and ends the connection without an answer.
        const UploadBody::Outcome outcome = co_await body.forward(_pending, *relayed.bodyLength, expect);
        if (outcome == UploadBody::Outcome::Failed) {
            _link->abandon(stream);
            co_return false;
        }
        // Answered before the whole body, the rest is never read: the connection closes after the answer.
        if (outcome == UploadBody::Outcome::Whole)
            conn.bodyUnread = false;
    }
    // The 30-second answer deadline covers the wait below, which ends on a head, a broken stream,
    // a closed connection or a dead link.
    conn.deadline.expires_after(answerTimeout);
    while (!stream->head && !stream->broken && !conn.closed && _link->alive())
        co_await stream->signal.wait();
    if (conn.closed) {
        _link->abandon(stream);
        co_return false;
    }
    // The share's LAN server answered on the body connection itself: its head comes first there.
    const bool raw = stream->head && stream->head->raw;
    // For a HEAD request, or when the raw head cannot be read, the raw head is dropped, so the
    // request falls through to the 502/503 answer below.
    if (raw && (head || !co_await RawAnswer::readHead(*stream, _tally))) {
        if (conn.closed) {
            _link->abandon(stream);
            co_return false;
        }
        stream->head.reset();
    }
    // The status is 502 while the link is alive and 503 when it is gone.
    if (!stream->head) {
        _link->abandon(stream);
        if (stream->body)
            stream->body->close();
        HttpAnswer failed;
        failed.status = _link->alive() ? 502 : 503;
        _tally.status = failed.status;
        failed.body = RelayPages::notice(_lang, RelayPages::Notice::Offline);
        co_return co_await conn.write(failed.render(head, keep())) && keep();
    }

    const ventra::ResponseHead &answer = *stream->head;
    _tally.status = answer.status;
    _tally.body = raw ? "raw" : answer.attached ? "attached" : "frames";
    std::optional<std::uint64_t> length;
    // The head is rebuilt from the share's status and canonicalized header names, noting any
    // content-length.
    std::string text = "HTTP/1.1 " + std::to_string(answer.status) + " " + statusReason(answer.status) + "\r\n";
    for (const auto &[name, value] : answer.headers) {
        if (name == "content-length")
            length = ventra::parseDecimal(value); // checked when the head was decoded
        text += canonicalHeaderName(name) + ": " + value + "\r\n";
    }
    // HEAD requests and 204 and 304 answers carry no body.
    const bool hasBody = !head && answer.status != 204 && answer.status != 304;
    // The client's Connection: close and a draining node close after the answer, and say so.
    const bool keep = this->keep() && (length.has_value() || !hasBody);
    text += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    // From here, each stall between body pieces may last 120 seconds.
    conn.deadline.expires_after(stallTimeout);
    if (!co_await conn.write(text)) {
        _link->abandon(stream);
        co_return false;
    }
    if (answer.attached) {
        // A raw answer without a body (204, 304) ends here; any other needs its length.
        AttachedBody body(conn, *_link, stream, _tally);
        // A body needs a declared length; a bodiless answer proceeds only when it is raw, with 0
        // bytes. A non-raw attached 204 therefore closes the connection.
        const bool done = (hasBody ? length.has_value() : raw) && co_await body.forward(hasBody ? *length : 0);
        conn.waiting.reset();
        if (!done) {
            conn.close();
            co_return false;
        }
        _tally.complete = true;
        co_return keep;
    }
    FramedBody body(conn, *_link, stream, _tally);
    if (!co_await body.forward())
        co_return false;
    conn.waiting.reset();
    // A framed body must match its declared length. With content-length 100 and 90 bytes sent, the
    // receiver was promised more, so the connection closes.
    if (length && hasBody && _tally.bytes != *length) {
        conn.close();
        co_return false;
    }
    _tally.complete = true;
    co_return keep;
}
