#pragma once

#include "protocol/tunnel_messages.h"

#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <string>
#include <string_view>

// One request on the relay's web front: parsed strictly with Beast, then routed. A relayed
// request is re-formed from the parts the share's server needs; nothing else of the original
// reaches the share.
class FrontRequest
{
public:
    enum class Feed { NeedMore, Head, Error };
    enum class Kind {
        Refused, // answer status and close
        Devices, // "/"
        Ping, // "/ping"
        Nodes, // "/nodes"
        Unlock, // POST "/unlock" with a small form body
        SharePage, // "/g/<code>" or "/g/<code>/": to the page under /d/
        AddSlash, // "/d/<code>"
        Relay, // "/d/<code>/", "/d/<code>/f/<id>[/<name>]" and a receiving session's "/d/<code>/files[/<id>]"
        NotFound,
    };
    struct Route
    {
        Kind kind = Kind::Refused;
        int status = 400;
        std::string publicCode;
        ventra::RelayedRequest relayed;
        bool expectContinue = false; // the sender waits for "100 Continue" before its body
    };

    static constexpr std::size_t headLimit = 8 * 1024;
    static constexpr std::size_t unlockBodyLimit = 256;
    static constexpr std::size_t targetLimit = 2048;

    FrontRequest();
    // Consumes bytes up to the end of the head; leftover bytes stay with the caller.
    Feed feed(std::string_view bytes, std::size_t &used);
    // Status for a parse error: 431 for a head over the limit, else 400.
    int errorStatus() const { return _errorStatus; }
    Route route() const;
    // Also after a parse error, when the request began with HEAD: its answer has no body.
    bool isHead() const;
    bool keepAlive() const;
    std::string header(std::string_view name) const;
    std::size_t contentLength() const;

    // The whole decision for one complete request, as the server takes it.
    static Route decide(std::string_view raw);

private:
    boost::beast::http::request_parser<boost::beast::http::empty_body> _parser;
    int _errorStatus = 400;
    std::size_t _fed = 0; // bytes the parser has taken
    bool _headMethod = false;
};
