/*
 * Builds the relay's own HTTP/1.1 answers as one string: status line, Content-Type, Content-Length
 * of the body, a fixed set of security and no-cache headers, the extra headers in their order,
 * then Connection and the body. statusReason supplies the phrase for the status line;
 * canonicalHeaderName turns a lower-case header name into the casing browsers expect.
 */
#include "relay_server/http_answer.h"

std::string HttpAnswer::render(bool head, bool keepAlive) const
{
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + statusReason(status) + "\r\n";
    // Content-Length is the body's size even for HEAD, where the body itself is left out, so a
    // HEAD states what a GET would get.
    out += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
    out += "X-Frame-Options: SAMEORIGIN\r\nX-Content-Type-Options: nosniff\r\nX-XSS-Protection: 1; mode=block\r\n"
           "Cache-Control: no-store\r\nReferrer-Policy: no-referrer\r\n";
    for (const auto &[name, value] : extra)
        out += name + ": " + value + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    if (!head)
        out += body;
    return out;
}

const char *statusReason(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 206: return "Partial Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Range Not Satisfiable";
    case 417: return "Expectation Failed";
    case 423: return "Locked";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    case 507: return "Insufficient Storage";
    // Any other code still gets a phrase, as the status line needs one.
    default: return "Status";
    }
}

std::string canonicalHeaderName(const std::string &lower)
{
    std::string out = lower;
    bool start = true;
    // A letter that starts the name or follows '-' is raised: "x-content-type-options" becomes
    // "X-Content-Type-Options".
    for (char &c : out) {
        if (start && c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        start = c == '-';
    }
    // Two names whose usual casing is not word by word are fixed up afterwards.
    if (out == "Etag")
        return "ETag";
    if (out == "X-Xss-Protection")
        return "X-XSS-Protection";
    return out;
}
