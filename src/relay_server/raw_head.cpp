/*
 * Parses the head of a raw answer and decides whether it can be relayed. Fed the bytes so far, it
 * reports NeedMore, Bad, or Done with a converted head, the bytes the head used and the body's
 * length.
 */
#include "relay_server/raw_head.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <limits>

namespace http = boost::beast::http;

RawHead RawHead::parse(std::string_view bytes)
{
    RawHead out;
    http::response_parser<http::empty_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(limit));
    parser.body_limit(std::numeric_limits<std::uint64_t>::max()); // the body is not read here
    // Because the parser is not eager, put stops at the end of the head, so used counts head bytes
    // only.
    parser.eager(false);
    boost::system::error_code ec;
    const std::size_t used = parser.put(boost::asio::buffer(bytes.data(), bytes.size()), ec);
    if (ec == http::error::need_more) {
        // Once limit bytes are in without a whole head, the head can never fit.
        out.status = bytes.size() >= limit ? Status::Bad : Status::NeedMore;
        return out;
    }
    out.status = Status::Bad;
    if (ec || !parser.is_header_done() || used > limit)
        return out;
    const auto &response = parser.get();
    if (response.version() != 10 && response.version() != 11)
        return out;
    const int status = static_cast<int>(response.result_int());
    const bool bodiless = status == 204 || status == 304;
    // 204 and 304 need no Content-Length. Any other status without one, or any chunked answer, is
    // Bad.
    if (parser.chunked() || (!bodiless && !parser.content_length()))
        return out;
    auto head = ventra::relayedResponseHead(status, ventra::headerList(response), false);
    if (!head)
        return out;
    head->attached = true;
    out.status = Status::Done;
    out.head = std::move(*head);
    // Bytes past consumed in the same buffer already belong to the body.
    out.consumed = used;
    out.length = bodiless ? 0 : *parser.content_length();
    return out;
}
