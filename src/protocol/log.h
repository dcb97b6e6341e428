#pragma once

#include <initializer_list>
#include <string_view>

namespace ventra {

// The library's own diagnostics, for a user who asks why a public link does not come. Silent
// unless the environment variable VENTRA_LOG names a level (debug, info or warn), read once, at
// the first line; then every line of that level or above goes to standard error as
// "ventra <level>: <text>", whole, from any thread. No Qt: the library has none.
enum class LogLevel { Debug, Info, Warn };

bool logEnabled(LogLevel level) noexcept;
// The parts are joined into one line; never throws, so it is safe inside a catch handler.
void logLine(LogLevel level, std::initializer_list<std::string_view> parts) noexcept;

inline void logDebug(std::initializer_list<std::string_view> parts) noexcept { logLine(LogLevel::Debug, parts); }
inline void logInfo(std::initializer_list<std::string_view> parts) noexcept { logLine(LogLevel::Info, parts); }
inline void logWarn(std::initializer_list<std::string_view> parts) noexcept { logLine(LogLevel::Warn, parts); }

} // namespace ventra
