#pragma once

#include <QByteArray>
#include <QList>

#include <memory>
#include <optional>

// What the server needs of one request head.
struct RequestHead
{
    QByteArray method;
    QByteArray target;
    int version = 11; // 10 or 11
    bool keepAlive = true; // after HTTP/1.0 defaults and Connection headers
    bool hasBody = false; // Content-Length > 0 or chunked
    QList<QByteArray> ranges; // every Range header, in order
    std::optional<QByteArray> ifRange;
    QByteArray acceptLanguage; // every Accept-Language field, joined by commas

    bool isHead() const { return method == "HEAD"; }
};

// Incremental parser for request heads, fed from a connection's buffer.
class RequestHeadParser
{
public:
    enum class Status { NeedMore, Done, Bad, TooLarge };

    static constexpr qsizetype headLimit = 16 * 1024;

    RequestHeadParser();
    ~RequestHeadParser();

    // Parses from the front of buffer. Bytes the parser has taken are removed from buffer, also
    // while it needs more; on Done head() holds the request and the parser is ready for the next.
    Status feed(QByteArray &buffer);
    const RequestHead &head() const { return _head; }

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
    RequestHead _head;
};
