#include "relay_server/front_request.h"

#include "protocol/header_filter.h"
#include "relay_server/public_code.h"

#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <limits>

namespace http = boost::beast::http;

namespace {

std::string_view view(boost::beast::string_view s) { return {s.data(), s.size()}; }

std::string lower(std::string_view s)
{
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

FrontRequest::Route refused(int status)
{
    FrontRequest::Route r;
    r.kind = FrontRequest::Kind::Refused;
    r.status = status;
    return r;
}

FrontRequest::Route simple(FrontRequest::Kind kind, std::string code = {})
{
    FrontRequest::Route r;
    r.kind = kind;
    r.status = 0;
    r.publicCode = std::move(code);
    return r;
}

} // namespace

FrontRequest::FrontRequest()
{
    _parser.header_limit(headLimit);
    _parser.eager(false);
    // The body is never parsed here; an upload's length is only checked for its form.
    _parser.body_limit(std::numeric_limits<std::uint64_t>::max());
}

FrontRequest::Feed FrontRequest::feed(std::string_view bytes, std::size_t &used)
{
    used = 0;
    // The method as the bytes say it, for answering a head the parser refuses.
    if (_fed == 0)
        _headMethod = bytes.starts_with("HEAD ");
    while (used < bytes.size() && !_parser.is_header_done()) {
        boost::system::error_code ec;
        const std::size_t n = _parser.put(boost::asio::buffer(bytes.data() + used, bytes.size() - used), ec);
        used += n;
        _fed += n;
        if (ec == http::error::need_more)
            return Feed::NeedMore;
        if (ec) {
            _errorStatus = ec == http::error::header_limit ? 431 : 400;
            return Feed::Error;
        }
        if (n == 0)
            break;
    }
    if (_parser.is_header_done())
        return Feed::Head;
    if (used >= headLimit) {
        _errorStatus = 431;
        return Feed::Error;
    }
    return Feed::NeedMore;
}

bool FrontRequest::isHead() const { return _headMethod || _parser.get().method() == http::verb::head; }

bool FrontRequest::keepAlive() const { return _parser.keep_alive(); }

std::string FrontRequest::header(std::string_view name) const
{
    const auto found = _parser.get().find(boost::beast::string_view(name.data(), name.size()));
    return found == _parser.get().end() ? std::string() : std::string(view(found->value()));
}

std::size_t FrontRequest::contentLength() const
{
    return _parser.content_length() ? static_cast<std::size_t>(*_parser.content_length()) : 0;
}

FrontRequest::Route FrontRequest::route() const
{
    const auto &req = _parser.get();
    const http::verb method = req.method();
    const std::string_view target = view(req.target());
    if (req.version() != 10 && req.version() != 11)
        return refused(505);
    if (target.size() > targetLimit)
        return refused(414);
    if (target.empty() || target.front() != '/' || target.find('#') != std::string_view::npos)
        return refused(400);

    // Smuggling shapes and bodies: a transfer coding, a length beside one, or any body at all on
    // the routes that take none.
    const bool chunked = req.find(http::field::transfer_encoding) != req.end();
    const auto lengths = req.count(http::field::content_length);
    // A PATCH in chunks says no length: asked for one, as the share's own server does.
    if (method == http::verb::patch && chunked && lengths == 0)
        return refused(411);
    if (chunked || lengths > 1)
        return refused(400);
    const std::size_t length = contentLength();

    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/unlock") {
        if (method != http::verb::post)
            return refused(405);
        if (!_parser.content_length() || length == 0 || length > unlockBodyLimit)
            return refused(length > unlockBodyLimit ? 413 : 400);
        return simple(Kind::Unlock);
    }
    // Receiving sessions take more methods, below /d/ only (checked with the path there).
    const bool upload = method == http::verb::options || method == http::verb::post || method == http::verb::patch
        || method == http::verb::delete_;
    if (method != http::verb::get && method != http::verb::head && (!upload || path.substr(0, 3) != "/d/"))
        return refused(method == http::verb::unknown ? 501 : 405);
    // Only a PATCH carries a body, and says how long it is; a GET's or a POST's is smuggling.
    if (method == http::verb::patch && !_parser.content_length())
        return refused(411);
    if (length != 0 && !upload)
        return refused(400);

    if (path == "/")
        return simple(Kind::Devices);
    if (path == "/ping")
        return simple(Kind::Ping);
    if (path == "/nodes")
        return simple(Kind::Nodes);

    auto codeAt = [&](std::string_view rest, std::string_view &after) -> std::string {
        const std::size_t slash = rest.find('/');
        const std::string_view code = rest.substr(0, slash);
        after = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
        return isPublicCode(code) ? std::string(code) : std::string();
    };
    std::string_view after;
    if (path.substr(0, 3) == "/g/") {
        std::string code = codeAt(path.substr(3), after);
        if (code.empty() || (!after.empty() && after != "/"))
            return simple(Kind::NotFound);
        return simple(Kind::SharePage, std::move(code));
    }
    if (path.substr(0, 3) != "/d/")
        return simple(Kind::NotFound);
    std::string code = codeAt(path.substr(3), after);
    if (code.empty())
        return simple(Kind::NotFound);
    if (after.empty())
        return simple(Kind::AddSlash, std::move(code));
    const std::string_view below = after.substr(1);
    if (!ventra::isRelayPath(below))
        return simple(Kind::NotFound);

    const std::string_view methodName = view(req.method_string());
    if (!ventra::isRelayedMethod(methodName, below))
        return refused(405);
    if (length != 0 && method != http::verb::patch)
        return refused(400);
    Route r = simple(Kind::Relay, std::move(code));
    r.relayed.method = std::string(methodName);
    r.relayed.path = std::string(below);
    if (method == http::verb::patch)
        r.relayed.bodyLength = length;
    if (const auto expect = req.find(http::field::expect); expect != req.end()) {
        if (lower(view(expect->value())) != "100-continue")
            return refused(417);
        r.expectContinue = true;
    }
    for (const auto &field : req) {
        const std::string name = lower(view(field.name_string()));
        if (!ventra::isRelayedRequestHeader(name) || name == "expect")
            continue;
        std::string_view value = view(field.value());
        // Only the receiving session's own cookie crosses; a browser hint that does not pass
        // is left out rather than failing the request.
        std::string cookie;
        if (name == "cookie") {
            cookie = ventra::senderCookie(value);
            if (cookie.empty())
                continue;
            value = cookie;
        }
        if (name == "user-agent" && !ventra::isRelayedValue(name, value))
            continue;
        if (!ventra::isRelayedValue(name, value))
            return refused(400);
        for (const auto &[seen, _] : r.relayed.headers) {
            if (seen == name)
                return refused(400); // two Range headers name no single answer
        }
        r.relayed.headers.emplace_back(name, std::string(value));
    }
    // The share's server decides whether a piece may come; the relay sends "100 Continue" on its word.
    if (r.expectContinue && length > 0)
        r.relayed.headers.emplace_back("expect", "100-continue");
    else
        r.expectContinue = false;
    return r;
}

FrontRequest::Route FrontRequest::decide(std::string_view raw)
{
    FrontRequest request;
    std::size_t used = 0;
    switch (request.feed(raw, used)) {
    case Feed::Error: return refused(request.errorStatus());
    case Feed::NeedMore: return refused(408);
    case Feed::Head: break;
    }
    return request.route();
}
