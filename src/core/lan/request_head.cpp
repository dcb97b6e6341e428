#include "lan/request_head.h"

#include <boost/asio/buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

namespace http = boost::beast::http;

struct RequestHeadParser::Impl
{
    std::optional<http::request_parser<http::empty_body>> parser;
    qsizetype taken = 0; // bytes of the current head already consumed by earlier feeds

    void reset()
    {
        taken = 0;
        parser.emplace();
        parser->header_limit(static_cast<std::uint32_t>(RequestHeadParser::headLimit));
        // We only want the head; the body (if any) is handled by closing the connection.
        parser->eager(false);
        // Upload bodies are read by the connection itself, in pieces; their size is its to judge.
        parser->body_limit(std::numeric_limits<std::uint64_t>::max());
    }
};

std::optional<QByteArray> RequestHead::field(QByteArrayView lowerName) const
{
    std::optional<QByteArray> found;
    for (const auto &[name, value] : uploadFields) {
        if (name != lowerName)
            continue;
        if (found)
            return std::nullopt;
        found = value;
    }
    return found;
}

RequestHeadParser::RequestHeadParser()
    : _impl(std::make_unique<Impl>())
{
    _impl->reset();
}

RequestHeadParser::~RequestHeadParser() = default;

static QByteArray toBytes(boost::beast::string_view v)
{
    return QByteArray(v.data(), static_cast<qsizetype>(v.size()));
}

// A body we can skip has a known length or ends with chunked; any other coding, or a coding beside
// a length, leaves the end of the body open to interpretation (RFC 9112 6.3), so we refuse it.
template<typename Fields> static bool framingIsSafe(const Fields &msg)
{
    auto it = msg.find(http::field::transfer_encoding);
    if (it == msg.end())
        return true;
    if (msg.find(http::field::content_length) != msg.end())
        return false;
    QList<QByteArray> codings;
    for (; it != msg.end() && it->name() == http::field::transfer_encoding; ++it) {
        for (const QByteArray &c : toBytes(it->value()).split(','))
            codings.append(c.trimmed().toLower());
    }
    for (qsizetype i = 0; i < codings.size(); ++i) {
        const bool last = i + 1 == codings.size();
        if (codings[i].isEmpty() || (codings[i] == "chunked") != last)
            return false;
    }
    return true;
}

RequestHeadParser::Status RequestHeadParser::feed(QByteArray &buffer)
{
    if (buffer.isEmpty())
        return Status::NeedMore;

    auto &p = *_impl->parser;
    boost::system::error_code ec;
    const std::size_t used =
        p.put(boost::asio::buffer(buffer.constData(), static_cast<std::size_t>(buffer.size())), ec);

    if (ec == http::error::need_more) {
        // Beast may have taken the start line and wants the fields next: it will not see those bytes again.
        buffer.remove(0, static_cast<qsizetype>(used));
        _impl->taken += static_cast<qsizetype>(used);
        if (_impl->taken + buffer.size() > headLimit) {
            _impl->reset();
            return Status::TooLarge;
        }
        return Status::NeedMore;
    }
    if (ec == http::error::header_limit) {
        _impl->reset();
        return Status::TooLarge;
    }
    if (ec || !p.is_header_done()) {
        _impl->reset();
        return Status::Bad;
    }

    const auto &msg = p.get();
    RequestHead head;
    head.method = toBytes(msg.method_string());
    head.target = toBytes(msg.target());
    head.version = msg.version() == 10 ? 10 : 11;
    head.keepAlive = p.keep_alive();
    head.hasBody = p.chunked() || (p.content_length() && *p.content_length() > 0);
    for (auto it = msg.find(http::field::range); it != msg.end() && it->name() == http::field::range; ++it)
        head.ranges.append(toBytes(it->value()));
    if (auto it = msg.find(http::field::if_range); it != msg.end())
        head.ifRange = toBytes(it->value());
    for (auto it = msg.find(http::field::accept_language);
         it != msg.end() && it->name() == http::field::accept_language; ++it)
        head.acceptLanguage += (head.acceptLanguage.isEmpty() ? "" : ",") + toBytes(it->value());

    head.chunked = p.chunked();
    if (p.content_length())
        head.contentLength = static_cast<qint64>(std::min<std::uint64_t>(*p.content_length(), INT64_MAX));
    for (const auto &f : msg) {
        const QByteArray name = toBytes(f.name_string()).toLower();
        if (name == "tus-resumable" || name.startsWith("upload-") || name == "content-type" || name == "cookie"
            || name == "user-agent" || name == "expect")
            head.uploadFields.append({name, toBytes(f.value())});
    }

    if ((msg.version() != 10 && msg.version() != 11) || !framingIsSafe(msg)) {
        _impl->reset();
        return Status::Bad;
    }

    buffer.remove(0, static_cast<qsizetype>(used));
    _head = std::move(head);
    _impl->reset();
    return Status::Done;
}
