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
    qint64 contentLength = -1; // -1: none given
    bool chunked = false;
    // The fields uploads read (Tus-Resumable, Upload-*, Content-Type, Cookie, User-Agent, Expect), by
    // lower-case name; a field given twice is kept as given twice, so it can be refused.
    QList<std::pair<QByteArray, QByteArray>> uploadFields;

    bool isHead() const { return method == "HEAD"; }
    // The one value of an upload field; nullopt when absent or given more than once.
    std::optional<QByteArray> field(QByteArrayView lowerName) const;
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
