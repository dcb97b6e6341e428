/*
 * Builds one logfmt line in a string: the constructor starts it with a UTC timestamp to the
 * millisecond and the event, each add appends " key=value", quoting and escaping a value that
 * needs it, and write puts out the line and a newline with one fwrite and a flush.
 */
#include "relay_server/log_line.h"

#include <chrono>
#include <ctime>

namespace {

std::string timestamp()
{
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    // time_t holds whole seconds, so milliseconds are taken apart; 12:00:00 and 45 ms print as
    // "12:00:00.045Z".
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm utc{};
    // gmtime_r fills a local tm, so concurrent calls share no state.
    gmtime_r(&seconds, &utc);
    char text[64];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(ms));
    return text;
}

} // namespace

LogLine::LogLine(std::string_view event)
{
    _text = "ts=" + timestamp();
    add("event", event);
}

LogLine &LogLine::add(std::string_view key, std::string_view value)
{
    _text += ' ';
    _text.append(key);
    _text += '=';
    // An empty value is quoted as "" so the key still has a visible value.
    bool quote = value.empty();
    for (const char c : value)
        quote =
            quote || c == ' ' || c == '"' || c == '=' || c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
    if (!quote) {
        _text.append(value);
        return *this;
    }
    _text += '"';
    for (const char c : value) {
        const auto u = static_cast<unsigned char>(c);
        // Quote and backslash get a backslash, newline becomes \n, other control bytes and DEL
        // become \xNN (a tab is \x09); bytes from 0x80 up pass unchanged.
        if (c == '"' || c == '\\') {
            _text += '\\';
            _text += c;
        } else if (c == '\n') {
            _text += "\\n";
        } else if (u < 0x20 || u == 0x7f) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
            _text += escaped;
        } else {
            _text += c;
        }
    }
    _text += '"';
    return *this;
}

LogLine &LogLine::add(std::string_view key, std::int64_t value) { return add(key, std::to_string(value)); }

LogLine &LogLine::add(std::string_view key, std::uint64_t value) { return add(key, std::to_string(value)); }

LogLine &LogLine::addMs(std::string_view key, double ms)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f", ms);
    return add(key, std::string_view(text));
}

void LogLine::write(std::FILE *to) const
{
    // The newline goes onto a copy, so text() stays without it and the whole line leaves in one
    // fwrite.
    std::string line = _text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), to);
    std::fflush(to);
}
