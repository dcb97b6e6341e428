#include "lan/request_head.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/asio/buffer.hpp>

namespace http = boost::beast::http;

struct RequestHeadParser::Impl
{
    std::optional<http::request_parser<http::empty_body>> parser;

    void reset()
    {
        parser.emplace();
        parser->header_limit(static_cast<std::uint32_t>(RequestHeadParser::headLimit));
        // We only want the head; the body (if any) is handled by closing the connection.
        parser->eager(false);
    }
};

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

RequestHeadParser::Status RequestHeadParser::feed(QByteArray &buffer)
{
    if (buffer.isEmpty())
        return Status::NeedMore;

    auto &p = *_impl->parser;
    boost::system::error_code ec;
    const std::size_t used = p.put(boost::asio::buffer(buffer.constData(), static_cast<std::size_t>(buffer.size())), ec);

    if (ec == http::error::need_more) {
        // Beast only finds the head once it is whole; guard the wait ourselves too.
        if (buffer.size() > headLimit) {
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

    if (msg.version() != 10 && msg.version() != 11) {
        _impl->reset();
        return Status::Bad;
    }

    buffer.remove(0, static_cast<qsizetype>(used));
    _head = std::move(head);
    _impl->reset();
    return Status::Done;
}
