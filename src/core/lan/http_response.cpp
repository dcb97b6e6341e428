/*
 * Builds an HTTP/1.1 response head as bytes, along with helpers for dates and URL components.
 * HttpResponseHead gathers the status, content type, length and extra headers through its setters.
 * serialize then writes the status line, a Date of the current UTC time, Content-Type,
 * Content-Length, the extra headers in the order they were set, three fixed headers, an optional
 * Connection header and the blank line that ends the head.
 */
#include "lan/http_response.h"

#include <QTimeZone>
#include <QUrl>

namespace {

// Gives the reason phrase for the status line; an unlisted code still serializes, with "Unknown".
QByteArrayView reason(int status)
{
    switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 503: return "Service Unavailable";
    case 507: return "Insufficient Storage";
    default: return "Unknown";
    }
}

} // namespace

HttpResponseHead::HttpResponseHead(int status)
    : _status(status)
{ }

void HttpResponseHead::set(QByteArrayView name, const QByteArray &value)
{
    // Appends without looking for an earlier header of that name, so each call adds its own line.
    _headers.append({name.toByteArray(), value});
}

QByteArray HttpResponseHead::serialize() const
{
    QByteArray out;
    out.reserve(512);
    out += "HTTP/1.1 " + QByteArray::number(_status) + ' ' + reason(_status) + "\r\n";
    out += "Date: " + httpDate(QDateTime::currentDateTimeUtc()) + "\r\n";
    out += "Content-Type: " + _contentType + "\r\n";
    out += "Content-Length: " + QByteArray::number(_contentLength) + "\r\n";
    for (const auto &[name, value] : _headers)
        out += name + ": " + value + "\r\n";
    out += "X-Frame-Options: SAMEORIGIN\r\n"
           "X-Content-Type-Options: nosniff\r\n"
           "X-XSS-Protection: 1; mode=block\r\n";
    // Close takes precedence over the keep-alive hint; with neither set, no Connection header is
    // sent.
    if (_close)
        out += "Connection: close\r\n";
    else if (_keepAliveHint)
        out += "Connection: keep-alive\r\n";
    out += "\r\n";
    return out;
}

QByteArray httpDate(const QDateTime &time)
{
    static constexpr const char *days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    static constexpr const char *months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                             "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime utc = time.toUTC();
    const QDate d = utc.date();
    const QTime t = utc.time();
    char buf[40];
    // dayOfWeek runs from 1 (Monday) to 7 and month from 1 to 12, hence the -1 indexes; a
    // four-digit year gives 29 characters, well inside 40 bytes.
    std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", days[d.dayOfWeek() - 1], d.day(),
                  months[d.month() - 1], d.year(), t.hour(), t.minute(), t.second());
    return QByteArray(buf);
}

// Leaves !*'() unencoded, in addition to the letters, digits and -._~ that QUrl keeps by default.
QByteArray uriComponent(const QString &text) { return QUrl::toPercentEncoding(text, "!*'()"); }
