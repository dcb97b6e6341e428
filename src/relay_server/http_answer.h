#pragma once

#include <string>
#include <utility>
#include <vector>

// An answer the relay writes itself (pages, notices, refusals), with the headers every one of
// them carries.
struct HttpAnswer
{
    int status = 200;
    std::string type = "text/html; charset=utf-8";
    std::string body;
    std::vector<std::pair<std::string, std::string>> extra;

    // The whole answer; a HEAD's without its body.
    std::string render(bool head, bool keepAlive) const;
};

// The reason phrase of a status line.
const char *statusReason(int status);
// A header name as browsers are used to seeing it ("content-type" -> "Content-Type").
std::string canonicalHeaderName(const std::string &lower);
