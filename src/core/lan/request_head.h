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
    int version = 11;         // 10 or 11
    bool keepAlive = true;    // after HTTP/1.0 defaults and Connection headers
    bool hasBody = false;     // Content-Length > 0 or chunked
    QList<QByteArray> ranges; // every Range header, in order
    std::optional<QByteArray> ifRange;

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

    // Parses from the front of buffer. On Done the head's bytes are removed from buffer and
    // head() holds the request; the parser is then ready for the next request.
    Status feed(QByteArray &buffer);
    const RequestHead &head() const { return _head; }

private:
    struct Impl;
    std::unique_ptr<Impl> _impl;
    RequestHead _head;
};
