/*
 * Answers one request whose head has been read: FrontRequest::route picks the kind, and answer
 * then either writes a page, notice, redirect, device list or node list itself with HttpAnswer,
 * reads and checks the small unlock form, or hands a relayed request to a ForwardedRequest for a
 * share found in the ShareRegistry. Each path returns whether the connection may carry another
 * request, which needs the receiver's keep-alive, a node that is not draining and no body left
 * unread. Shares are looked up by publicCodeKey of the route's public code. A trusted cluster
 * front's headers turn a missing share into a 403 probe answer or a 503. Wrong access codes are
 * counted per viewer address in the AttemptLimiter.
 */
#include "relay_server/front_routes.h"

#include "relay_server/forwarded_request.h"
#include "relay_server/front_connection.h"
#include "relay_server/front_request.h"
#include "relay_server/http_answer.h"
#include "relay_server/log_line.h"
#include "relay_server/network_scope.h"
#include "relay_server/public_code.h"
#include "relay_server/relay_drain.h"
#include "relay_server/relay_pages.h"
#include "relay_server/relay_setup.h"
#include "relay_server/share_registry.h"
#include "relay_server/tunnel_link.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <vector>

namespace asio = boost::asio;
using asio::awaitable;

namespace {

// A Host header is echoed into the node list only when it is 1 to 255 bytes of letters, digits,
// '.', '-', ':' and brackets, which covers host names, IPv4 and bracketed IPv6 with a port;
// anything else falls back to the listen address.
bool safeHost(const std::string &host)
{
    return !host.empty() && host.size() < 256
        && host.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789.-:[]")
        == std::string::npos;
}

// Finds key=value in a URL-encoded form body and decodes the value: '+' becomes a space and %XX
// the byte it names. The first pair with the key wins, and a missing key yields an empty string,
// the same as an empty value. For example, body "device=a%2Fb&code=12+34" gives "a/b" for device
// and "12 34" for code.
std::string formValue(std::string_view body, std::string_view key)
{
    std::size_t at = 0;
    // at may equal body.size(), so a trailing empty pair is still looked at; end + 1 past the size
    // ends the loop.
    while (at <= body.size()) {
        std::size_t end = body.find('&', at);
        if (end == std::string_view::npos)
            end = body.size();
        const std::string_view pair = body.substr(at, end - at);
        // The pair must be longer than the key so that pair[key.size()] exists; a bare "key"
        // without '=' does not match.
        if (pair.size() > key.size() && pair.substr(0, key.size()) == key && pair[key.size()] == '=') {
            std::string out;
            const std::string_view v = pair.substr(key.size() + 1);
            for (std::size_t i = 0; i < v.size(); ++i) {
                // A '%' without two hex digits after it is copied as it stands.
                if (v[i] == '%' && i + 2 < v.size() && std::isxdigit(static_cast<unsigned char>(v[i + 1]))
                    && std::isxdigit(static_cast<unsigned char>(v[i + 2]))) {
                    out += static_cast<char>(std::stoi(std::string(v.substr(i + 1, 2)), nullptr, 16));
                    i += 2;
                } else {
                    out += v[i] == '+' ? ' ' : v[i];
                }
            }
            return out;
        }
        at = end + 1;
    }
    return {};
}

// A share is near the viewer on the same address, or when both are on a LAN.
bool near(const TunnelLink &link, const asio::ip::address &who)
{
    // Any two private addresses count as near, whether or not they are on the same LAN.
    return link.peer() == who || (isPrivateAddress(who) && isPrivateAddress(link.peer()));
}

} // namespace

// Only references are kept: setup, registry, drain, metrics and load must outlive the routes.
FrontRoutes::FrontRoutes(const RelaySetup &setup, ShareRegistry &registry, const RelayDrain &drain,
                         RelayMetrics &metrics, RelayLoad &load)
    : _setup(setup)
    , _registry(registry)
    , _drain(drain)
    , _metrics(metrics)
    , _load(load)
{ }

// RelaySetup::viewer chooses between the socket's peer and the x-real-ip header.
asio::ip::address FrontRoutes::viewer(const FrontConnection &conn, const FrontRequest &request) const
{
    return _setup.viewer(conn.peer, request.header("x-real-ip"));
}

awaitable<bool> FrontRoutes::answer(std::shared_ptr<FrontConnection> conn, FrontRequest &request, std::string &pending)
{
    const FrontRequest::Route route = request.route();
    const std::string lang = RelayPages::language(request.header("accept-language"));
    const bool head = request.isHead();
    // A draining node closes every connection after its answer, so the front moves on.
    const bool keepAsked = request.keepAlive() && route.kind != FrontRequest::Kind::Refused && !_drain.draining();
    // An upload's body that is not passed on is not read either: the connection ends after the answer.
    const bool bodyLeft = request.contentLength() > 0 && route.kind != FrontRequest::Kind::Unlock;
    // Relay is handed keepAsked instead of keep, because a relayed request passes its body on
    // rather than leaving it unread.
    const bool keep = keepAsked && !bodyLeft;
    conn->bodyUnread = bodyLeft;
    const std::string key(publicCodeKey(route.publicCode));
    // Behind a cluster's front: the front asks the share's home node first, then the others; a
    // node without the share says so with a 403 that the receiver never sees. The front's last
    // ask says whether the home node could not be reached.
    const bool fromFront = _setup.trustedProxy(conn->peer);
    // Only a trusted proxy's route probe for a request with a share key gets the bare 403; the
    // header from anyone else is ignored.
    const bool probe = fromFront && !key.empty() && request.header("x-ferrybox-front") == "route";
    const bool homeLost = fromFront && request.header("x-ferrybox-home") == "lost";
    HttpAnswer a;
    switch (route.kind) {
    case FrontRequest::Kind::Refused:
        _metrics.refused(RelayMetrics::Refusal::BadRequest);
        a.status = route.status;
        a.body = RelayPages::notice(lang, RelayPages::Notice::BadRequest);
        // A 405 must name the allowed methods.
        if (route.status == 405)
            a.extra.emplace_back("Allow", "GET, HEAD");
        // A refused request always closes the connection, whatever keep-alive asked.
        co_await conn->write(a.render(head, false));
        co_return false;
    case FrontRequest::Kind::Ping:
        a.type = "text/plain; charset=utf-8";
        a.body = "pong\n";
        if (_drain.draining()) {
            // The application's node choice passes over a node that is going away.
            a.status = 503;
            a.body = "draining\n";
        }
        break;
    case FrontRequest::Kind::Nodes: {
        a.type = "application/json";
        std::string host = request.header("host");
        if (!safeHost(host))
            host = _setup.options.listenHost + ":" + std::to_string(_setup.options.listenPort);
        a.body = _setup.nodesJson(host);
        break;
    }
    case FrontRequest::Kind::Devices: a.body = deviceList(lang, viewer(*conn, request)); break;
    // Unlock reads its own body from pending and the stream, which is why bodyLeft is false for
    // it; it writes its answer itself.
    case FrontRequest::Kind::Unlock: co_return co_await unlock(conn, request, pending);
    case FrontRequest::Kind::SharePage:
    case FrontRequest::Kind::AddSlash:
        // A known share is redirected to its page under /d/ with the trailing slash: 302 from
        // /g/<code>, 301 from /d/<code>.
        if (_registry.find(key)) {
            a.status = route.kind == FrontRequest::Kind::SharePage ? 302 : 301;
            a.body.clear();
            a.extra.emplace_back("Location", "/d/" + route.publicCode + "/");
            break;
        }
        // An unknown share gets the same answers as any path that was not found.
        [[fallthrough]];
    case FrontRequest::Kind::NotFound: {
        // The bare 403 tells the front to try the next node.
        if (probe) {
            a.status = 403;
            break;
        }
        // 503 with Retry-After while the code may come back or the home node was lost; without a
        // public code it is always 404.
        if (!route.publicCode.empty() && (_registry.mayReturn(key) || homeLost)) {
            a.status = 503;
            a.extra.emplace_back("Retry-After", "5");
            a.body = RelayPages::notice(lang, RelayPages::Notice::Offline);
        } else {
            a.status = 404;
            a.body = RelayPages::notice(lang, RelayPages::Notice::Gone);
        }
        break;
    }
    case FrontRequest::Kind::Relay: {
        // The share may have left since routing, so a relayed request is looked up here and
        // answered as gone, offline or probe-refused when missing.
        auto link = _registry.find(key);
        if (!link) {
            HttpAnswer gone;
            if (probe) {
                gone.status = 403;
                co_return co_await conn->write(gone.render(head, keep)) && keep;
            }
            // When the front could not reach the share's home node, the share is most likely
            // on its way to another one: "reconnecting" rather than "gone".
            const bool soon = _registry.mayReturn(key) || homeLost;
            gone.status = soon ? 503 : 404;
            if (soon)
                gone.extra.emplace_back("Retry-After", "5");
            gone.body = RelayPages::notice(lang, soon ? RelayPages::Notice::Offline : RelayPages::Notice::Gone);
            // Only relayed misses are counted and logged per reason; page misses above are not.
            refused(*conn, request, soon ? RelayMetrics::Refusal::Offline : RelayMetrics::Refusal::UnknownShare,
                    gone.status);
            co_return co_await conn->write(gone.render(head, keep)) && keep;
        }
        // The forwarded request writes the answer and may take bytes from pending.
        co_return co_await forward(conn, request, std::move(link), lang, keepAsked, pending);
    }
    }
    // The connection stays open only when the write succeeded and keep holds.
    co_return co_await conn->write(a.render(head, keep)) && keep;
}

awaitable<bool> FrontRoutes::forward(std::shared_ptr<FrontConnection> conn, const FrontRequest &request,
                                     std::shared_ptr<TunnelLink> link, std::string lang, bool keep,
                                     std::string &pending)
{
    ForwardedRequest forwarded(conn, request, std::move(link), std::move(lang), keep, viewer(*conn, request), pending);
    co_return co_await forwarded.run(_metrics, _load);
}

// Only shares near the viewer are listed, each with its token, device name, item count and bytes,
// sorted by device name.
std::string FrontRoutes::deviceList(const std::string &lang, const asio::ip::address &who) const
{
    std::vector<RelayPages::Device> devices;
    for (const auto &[code, link] : _registry.links()) {
        if (near(*link, who))
            devices.push_back({link->token(), link->summary().device, link->summary().items, link->summary().bytes});
    }
    std::sort(devices.begin(), devices.end(), [](const auto &x, const auto &y) { return x.name < y.name; });
    return RelayPages::deviceList(lang, devices);
}

// Reads exactly contentLength bytes of form body, first from pending, then from the stream. A
// throttled viewer gets 429 with the limiter's wait in seconds before the code is checked; a match
// needs a share near the viewer, a non-empty token equal to the link's token, and the code equal
// to its share code.
awaitable<bool> FrontRoutes::unlock(std::shared_ptr<FrontConnection> conn, FrontRequest &request, std::string &pending)
{
    const std::size_t length = request.contentLength();
    std::vector<char> buffer(512);
    // Each read appends whatever arrived, which may run past the body into a following request.
    while (pending.size() < length) {
        const std::size_t n = co_await conn->stream.readSome(asio::buffer(buffer));
        pending.append(buffer.data(), n);
    }
    const std::string body = pending.substr(0, length);
    // Only the body is removed; bytes after it stay in pending for the caller.
    pending.erase(0, length);
    const auto who = viewer(*conn, request);
    const std::string address = who.to_string();
    HttpAnswer a;
    a.type = "application/json";
    if (const int wait = _attempts.retryAfter(address); wait > 0) {
        _metrics.accessCodeThrottled();
        a.status = 429;
        a.body = "{\"error\":\"wait\"}";
        a.extra.emplace_back("Retry-After", std::to_string(wait));
        co_return co_await conn->write(a.render(false, true));
    }
    const std::string token = formValue(body, "device");
    const std::string code = formValue(body, "code");
    for (const auto &[key, link] : _registry.links()) {
        // An empty token never matches, even a link whose token is empty.
        if (near(*link, who) && !token.empty() && link->token() == token && code == link->shareCode()) {
            // The answer gives the /g/ link, which answer then redirects under /d/.
            a.body = nlohmann::json{{"url", "/g/" + link->publicCode()}}.dump();
            co_return co_await conn->write(a.render(false, true));
        }
    }
    // Only a wrong token or code is counted as a failed attempt.
    _attempts.failed(address);
    _metrics.wrongAccessCode();
    a.status = 403;
    a.body = "{\"error\":\"wrong\"}";
    co_return co_await conn->write(a.render(false, true));
}

// The log line leaves out the public code: the method is HEAD or GET, and the route is "page" when
// the relayed path is empty, "file" otherwise.
void FrontRoutes::refused(const FrontConnection &conn, const FrontRequest &request, RelayMetrics::Refusal reason,
                          int status)
{
    _metrics.refused(reason);
    LogLine("request")
        .add("peer", viewer(conn, request).to_string())
        .add("method", request.isHead() ? "HEAD" : "GET")
        .add("route", request.route().relayed.path.empty() ? "page" : "file")
        .add("status", status)
        .add("outcome", "refused")
        .add("reason", RelayMetrics::name(reason))
        .write();
}
