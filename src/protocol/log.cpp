#include "protocol/log.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>

namespace ventra {

namespace {

constexpr int silent = 3;

int levelFromEnvironment()
{
    const char *value = std::getenv("VENTRA_LOG");
    const std::string_view level = value ? value : "";
    if (level == "debug")
        return static_cast<int>(LogLevel::Debug);
    if (level == "info")
        return static_cast<int>(LogLevel::Info);
    if (level == "warn")
        return static_cast<int>(LogLevel::Warn);
    return silent;
}

// Read at the first question, once for the life of the process.
int threshold()
{
    static const int level = levelFromEnvironment();
    return level;
}

std::mutex writing; // one line at a time, so lines of different threads never interleave

const char *levelName(LogLevel level)
{
    switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    }
    return "?";
}

} // namespace

bool logEnabled(LogLevel level) noexcept { return static_cast<int>(level) >= threshold(); }

void logLine(LogLevel level, std::initializer_list<std::string_view> parts) noexcept
{
    if (!logEnabled(level))
        return;
    try {
        std::string line = "ventra ";
        line += levelName(level);
        line += ": ";
        for (const std::string_view part : parts)
            line += part;
        line += '\n';
        std::lock_guard guard(writing);
        std::fwrite(line.data(), 1, line.size(), stderr);
        std::fflush(stderr);
    } catch (...) {
        // Out of memory for a diagnostic line: the line is the one thing that can go.
    }
}

} // namespace ventra
