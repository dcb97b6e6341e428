#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

// One event as a logfmt line (ts=… event=… key=value …), for a log shipper to parse. Values
// with spaces, quotes or "=" are quoted; control bytes are escaped, so one event is one line.
// Callers log addresses, counts, outcomes and route kinds; never a share code, a public code or
// a file name.
class LogLine
{
public:
    explicit LogLine(std::string_view event);
    LogLine &add(std::string_view key, std::string_view value);
    LogLine &add(std::string_view key, const char *value) { return add(key, std::string_view(value)); }
    LogLine &add(std::string_view key, const std::string &value) { return add(key, std::string_view(value)); }
    LogLine &add(std::string_view key, std::int64_t value);
    LogLine &add(std::string_view key, std::uint64_t value);
    LogLine &add(std::string_view key, int value) { return add(key, static_cast<std::int64_t>(value)); }
    LogLine &add(std::string_view key, bool value) { return add(key, std::string_view(value ? "true" : "false")); }
    // Milliseconds with one decimal.
    LogLine &addMs(std::string_view key, double ms);

    const std::string &text() const { return _text; }
    // The whole line in one write, so lines of one process never interleave.
    void write(std::FILE *to = stderr) const;

private:
    std::string _text;
};
