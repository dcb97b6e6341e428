#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// The relay's own pages, in the viewer's language (from Accept-Language).
class RelayPages
{
public:
    struct Device
    {
        std::string token; // opaque handle of the entry, not the public code
        std::string name;
        std::int64_t items = 0;
        std::int64_t bytes = 0;
    };
    enum class Notice { Gone, Offline, Busy, BadRequest };

    // One of ar, en, es, fr, hi, id, pt, zh.
    static std::string language(std::string_view acceptLanguage);
    static std::string deviceList(const std::string &lang, const std::vector<Device> &devices);
    static std::string notice(const std::string &lang, Notice notice);
    static std::string escape(std::string_view text);
    static std::string humanSize(std::int64_t bytes);
};
